/*
 * Starts POSIX threads with a chosen stack size and wraps one in a std::thread-like owner. The
 * body is moved into a heap std::function whose pointer passes through pthread_create to run_body,
 * which takes ownership and frees it when the body returns. m_started marks a joinable thread:
 * join and detach clear it, moves hand it over, and destruction or move-assignment while it is set
 * terminates the process.
 */
#include "VoiceHost/sid/types/StackThread.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "VoiceHost/sid/types/Fatal.h"

namespace Sid {

int create_thread(pthread_t* id, void* (*entry)(void*), void* arg, std::size_t stack_size) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(id, &attr, entry, arg);
  // Destroyed whether setting the stack size or creating the thread failed.
  pthread_attr_destroy(&attr);
  return rc;
}

namespace {

using Body = std::function<void()>;

void* run_body(void* arg) {
  std::unique_ptr<Body> body(static_cast<Body*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

StackThread::StackThread(std::function<void()> body, std::size_t stack_size) {
  auto owned = std::make_unique<Body>(std::move(body));
  int rc = create_thread(&m_id, &run_body, owned.get(), stack_size);
  if (rc != 0) {
    // pthread_create returns its error rather than setting errno, so it is stored there before
    // fatal_posix is called.
    errno = rc;
    fatal_posix("pthread_create() failed");
  }
  // Released only after creation succeeded, since run_body now deletes the body.
  owned.release();  // the thread owns it now
  m_started = true;
}

// Clearing the source's flag keeps its destructor from terminating.
StackThread::StackThread(StackThread&& other) noexcept
    : m_id(other.m_id), m_started(std::exchange(other.m_started, false)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (m_started) std::terminate();
  m_id = other.m_id;
  m_started = std::exchange(other.m_started, false);
  return *this;
}

StackThread::~StackThread() {
  if (m_started) std::terminate();
}

void StackThread::join() {
  if (!m_started) return;
  pthread_join(m_id, nullptr);
  // Cleared so a second join does nothing and the destructor accepts the object.
  m_started = false;
}

void StackThread::detach() {
  if (!m_started) return;
  pthread_detach(m_id);
  m_started = false;
}

bool StackThread::is_current() const noexcept { return m_started && pthread_equal(m_id, pthread_self()) != 0; }

}  // namespace Sid
