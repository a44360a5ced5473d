// Mutexes, threads (with their stack sizes) and the auto-reset event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "VoiceHost/sid/types/SEMutex.h"
#include "VoiceHost/sid/types/SESyncEvent.h"
#include "VoiceHost/sid/types/SEThread.h"
#include "VoiceHost/sid/types/SkypeMutex.h"
#include "VoiceHost/sid/types/StackThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses steady_clock, so the timing bounds below are unaffected by changes to the wall clock; the
// count is truncated to whole milliseconds.
long elapsed_ms(Clock::time_point since)
{
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The same thread takes the lock three times and releases it three times. Only if every Acquire is
// balanced by a Release can the other thread lock it; otherwise the join would block forever.
TEST(SEMutex, IsRecursive)
{
  Sid::Mutex m("test");
  m.Acquire();
  m.Acquire();
  {
    SEMutexLock again(m);
  }
  m.Release();
  m.Release();
  std::atomic<bool> got{false};
  std::thread other([&]() {
    std::lock_guard<Sid::Mutex> hold(m);
    got = true;
  });
  other.join();
  EXPECT_TRUE(got);
}

TEST(SkypeMutex, IsNotRecursive)
{
  SkypeMutex m;
  m.Lock();
  std::atomic<bool> got{false};
  std::thread other([&]() {
    m.Lock();
    got = true;
    m.Unlock();
  });
  // The 50 ms pause gives the other thread time to reach Lock and block on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);  // held: the other thread waits
  m.Unlock();
  other.join();
  EXPECT_TRUE(got);
}

TEST(SESyncEvent, AutoResetAndTimeout)
{
  SESyncEvent e;
  auto start = Clock::now();
  // Nothing has been triggered, so Wait returns false after the timeout. The 95 ms floor allows
  // for rounding; the 2 s ceiling allows for a loaded machine.
  EXPECT_FALSE(e.Wait(100));
  long waited = elapsed_ms(start);
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 2000);
  e.Trigger();
  EXPECT_TRUE(e.Wait(100));
  start = Clock::now();
  EXPECT_FALSE(e.Wait(50));  // reset by the previous Wait
  EXPECT_GE(elapsed_ms(start), 45);
  std::thread trigger([&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.Trigger();
  });
  // A timeout of -1 waits without a limit, returning once the other thread triggers after about 30
  // ms.
  EXPECT_TRUE(e.Wait(-1));
  trigger.join();
}

// Run records whether current() returns this object. The destructor calls Stop, so the thread is
// finished before the atomics it writes are destroyed.
class SleepyThread : public Sid::Thread {
public:
  explicit SleepyThread(int ms) : Sid::Thread("sleepy"), m_ms(ms) {}
  ~SleepyThread() override { Stop(); }
  void Run() override
  {
    seen_self = Sid::Thread::current() == this;
    Sid::Thread::sleep(m_ms);
    finished = true;
  }
  std::atomic<bool> finished{false};
  std::atomic<bool> seen_self{false};

private:
  int m_ms;
};

TEST(SEThread, RunsAndStops)
{
  SleepyThread t(20);
  EXPECT_FALSE(t.IsRunning());
  ASSERT_TRUE(t.start("renamed"));
  EXPECT_STREQ(t.get_name(), "renamed");
  EXPECT_FALSE(t.Start());  // already running
  t.Stop();
  // Stop waits for Run to return, so both flags are already set when they are read here.
  EXPECT_TRUE(t.finished);
  EXPECT_TRUE(t.seen_self);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(SEThread::Current(), nullptr);  // not started by SEThread
  ASSERT_TRUE(t.Start());  // can run again after a stop
  t.Stop();
}

TEST(SEThread, DestroyingWaitsForRun)
{
  std::atomic<bool>* finished = nullptr;
  auto start = Clock::now();
  {
    // Leaving this scope runs the destructor, which waits out the 100 ms sleep. That wait is why
    // at least about 95 ms have passed.
    SleepyThread t(100);
    finished = &t.finished;
    ASSERT_TRUE(t.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(t.IsRunning());
  }
  EXPECT_GE(elapsed_ms(start), 95);
  (void)finished;
}

// Run reads its own thread's stack size, using the glibc extension pthread_getattr_np. The value
// is read only after Stop has waited for the thread.
class StackProbe : public SEThread {
public:
  ~StackProbe() override { Stop(); }
  void Run() override
  {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  size_t stack = 0;
};

TEST(SEThread, StackSize)
{
  StackProbe p;
  p.Start();
  p.Stop();
  EXPECT_GE(p.stack, 128000u);
#if !defined(__SANITIZE_THREAD__)
  // (ThreadSanitizer enlarges every thread's stack.) Far below the 8 MB default.
  EXPECT_LT(p.stack, 256000u);
#endif
}

size_t own_stack_size()
{
  size_t stack = 0;
  pthread_attr_t attr;
  // If the attributes cannot be read, 0 is returned, so the lower-bound checks fail instead of
  // reading an uninitialised size.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  return stack;
}

// The threads of the gateway and its client runtime get the stack they are
// created with, not the process default (8 MiB), whichever way they start.
TEST(StackThread, ThreadsGetTheStackTheyAreCreatedWith)
{
  const size_t size = Sid::THREAD_STACK_SIZE;
  size_t stack = 0;
  Sid::StackThread t([&] { stack = own_stack_size(); });
  // The move hands the running thread to moved and leaves t with no thread to join.
  Sid::StackThread moved = std::move(t);
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(moved.joinable());
  EXPECT_FALSE(moved.is_current());
  moved.join();
  EXPECT_FALSE(moved.joinable());
  EXPECT_GE(stack, size);
#if !defined(__SANITIZE_THREAD__)
  // The 64 KiB margin allows the platform to round the requested size up.
  EXPECT_LT(stack, size + 65536);
#endif

  stack = 0;
  pthread_t id{};
  ASSERT_EQ(Sid::create_thread(&id, [](void* out) -> void* {
    *static_cast<size_t*>(out) = own_stack_size();
    return nullptr;
  }, &stack), 0);
  pthread_join(id, nullptr);
  EXPECT_GE(stack, size);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(stack, size + 65536);
#endif
}

TEST(StackThread, KnowsItsOwnThread)
{
  std::atomic<bool> inside{false};
  Sid::StackThread t;
  std::mutex started;
  {
    // The lock is held while t is assigned. The thread body must take the same lock first, so it
    // cannot call t.is_current() before t refers to it.
    std::lock_guard<std::mutex> hold(started);
    t = Sid::StackThread([&] {
      std::lock_guard<std::mutex> wait(started);
      inside = t.is_current();
    });
  }
  t.join();
  EXPECT_TRUE(inside.load());
  // Detached, it runs on without an owner.
  std::atomic<bool> ran{false};
  Sid::StackThread d([&] { ran = true; });
  d.detach();
  EXPECT_FALSE(d.joinable());
  // Polls for up to 2000 × 1 ms for the detached thread to run.
  for (int i = 0; i < 2000 && !ran.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran.load());
}

}  // namespace
