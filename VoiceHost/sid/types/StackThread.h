#ifndef SID_TYPES_STACKTHREAD_H
#define SID_TYPES_STACKTHREAD_H

// Threads started with a stack of a size chosen where they are created.
// std::thread, and pthread_create without attributes, give every thread the
// process default: the stack limit of whoever started the process, 8 MiB on
// Debian. The gateway runs up to 32 command-processor threads per Skype
// account besides its own, and on the 32-bit appliance that default alone
// would take more than a gigabyte of the address space for four accounts.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace Sid {

// The stack of the threads the gateway and its client runtime start (the
// command processors, the voice host and SIP transport threads, the record
// writer, the registration and RTP receive threads, the account workers).
// Their deepest use, measured over the system tests, is about a tenth of it;
// the SIP event thread and the Sid::Thread family keep their own 128000 bytes.
inline constexpr std::size_t THREAD_STACK_SIZE = 256 * 1024;

// pthread_create with a stack of `stack_size` bytes; returns its result.
int create_thread(pthread_t* id, void* (*entry)(void*), void* arg, std::size_t stack_size = THREAD_STACK_SIZE);

// Owns one joinable thread started with a stack of the given size; used as a
// std::thread is. A thread that cannot be created ends the process, as it
// does for Sid::Thread.
class StackThread {
public:
  StackThread() noexcept = default;
  explicit StackThread(std::function<void()> body, std::size_t stack_size = THREAD_STACK_SIZE);
  StackThread(StackThread&& other) noexcept;
  // Like std::thread, the target must not hold a joinable thread.
  StackThread& operator=(StackThread&& other) noexcept;
  // Like std::thread, ends the process when still joinable.
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  bool joinable() const noexcept { return m_started; }
  void join();
  void detach();
  // Whether the calling thread is this one.
  bool is_current() const noexcept;
  pthread_t native_handle() const noexcept { return m_id; }

private:
  pthread_t m_id{};
  bool m_started = false;
};

}  // namespace Sid

#endif
