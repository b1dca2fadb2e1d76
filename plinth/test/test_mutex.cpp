/*
 * Checks the mutex, its scope guard and the condition, mostly by watching what a second thread can
 * do. A helper thread tries to take a lock, and the tests wait until it is seen blocked before
 * they claim that it got nothing. In the condition tests, waiters announce themselves while
 * holding the mutex, so once a test gets the mutex and sees the announcement, they are already
 * waiting and a signal will find them.
 */
#include "test_task_probe.h"

#include <plinth/Condition.h>
#include <plinth/Guard.h>
#include <plinth/Mutex.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using plinth::Condition;
using plinth::Guard;
using plinth::Mutex;

namespace
{
  // A thread that locks a mutex, notes it, and unlocks it again.
  class Locker
  {
  public:
    explicit Locker(Mutex& m)
      : m_thread([this, &m] {
          // Published before the lock is tried, so that the test can look up the thread while it
          // hangs there.
          m_tid = probe::threadId();
          m.lock();
          m_acquired = true;
          m.unlock();
        })
    {
    }

    // Waits for the thread, so the mutex must be free by then or the test hangs.
    ~Locker() { join(); }

    void join()
    {
      if (m_thread.joinable())
        {
          m_thread.join();
        }
    }

    bool blocked() const { return probe::isBlocked(m_tid); }
    bool acquired() const { return m_acquired; }

  private:
    // Both atomics are declared before the thread, so they exist when it starts running.
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_acquired{false};
    std::thread m_thread;
  };
}

TEST(Mutex, OwnerLocksAgainAndMustUnlockAsOften)
{
  Mutex m;
  m.lock();
  m.lock();
  m.unlock();
  // One level is still held: another thread must wait.
  Locker other(m);
  // Without this wait, the check below could pass merely because the other thread had not started
  // yet.
  ASSERT_TRUE(testkit::waitFor([&] { return other.blocked(); }));
  EXPECT_FALSE(other.acquired());
  m.unlock();
  other.join();
  EXPECT_TRUE(other.acquired());
}

TEST(Mutex, UnlockByANonOwnerHasNoEffect)
{
  Mutex m;
  m.lock();
  std::thread([&] { m.unlock(); }).join();
  Locker other(m);
  ASSERT_TRUE(testkit::waitFor([&] { return other.blocked(); }));
  EXPECT_FALSE(other.acquired());
  m.unlock();
  other.join();
  EXPECT_TRUE(other.acquired());
  // Unlocking a free mutex is harmless too.
  m.unlock();
  // The lock must still be usable after the surplus unlock.
  Guard<Mutex> g(m);
}

TEST(Mutex, PassesOnWhenItsHolderEnds)
{
  Mutex m;
  // The thread ends with two levels held, and both must be gone for the next locker to get
  // through.
  std::thread([&] {
    m.lock();
    m.lock();
  }).join();
  Locker other(m);
  other.join();
  EXPECT_TRUE(other.acquired());
}

TEST(Mutex, NamesShareOneLock)
{
  struct Case
  {
    const char* first;
    const char* second;
    bool shared;
  };
  // A null or empty name gives each mutex a lock of its own, even when both names are alike.
  const Case cases[] = {
    {"plinth test lock", "plinth test lock", true},
    {"plinth test lock", "another lock", false},
    {nullptr, nullptr, false},
    {"", "", false},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message()
                   << (c.first ? c.first : "(null)") << " / " << (c.second ? c.second : "(null)"));
      Mutex a(c.first);
      Mutex b(c.second);
      a.lock();
      Locker other(b);
      if (c.shared)
        {
          ASSERT_TRUE(testkit::waitFor([&] { return other.blocked(); }));
          EXPECT_FALSE(other.acquired());
          // One lock: its holder may take it again through the other name.
          b.lock();
          b.unlock();
          a.unlock();
        }
      // When the locks are separate, `a` is still held here, so the other thread can finish only
      // if `b` is independent of it.
      other.join();
      EXPECT_TRUE(other.acquired());
      if (!c.shared)
        {
          a.unlock();
        }
    }
  // The shared lock lives as long as one of its mutexes does.
  auto* first = new Mutex("plinth test lifetime");
  Mutex second("plinth test lifetime");
  delete first;
  second.lock();
  // Built after the first mutex is gone; it must still find the lock that `second` keeps alive and
  // holds.
  Mutex third("plinth test lifetime");
  Locker other(third);
  ASSERT_TRUE(testkit::waitFor([&] { return other.blocked(); }));
  second.unlock();
  other.join();
  EXPECT_TRUE(other.acquired());
}

TEST(Guard, UnlocksWhenTheScopeIsLeft)
{
  Mutex m;
  try
    {
      Guard<Mutex> g(m);
      throw std::runtime_error("leave");
    }
  catch (const std::runtime_error&)
    {
    }
  Locker other(m);
  other.join();
  EXPECT_TRUE(other.acquired());
}

namespace
{
  struct Shared
  {
    Mutex mutex;
    // Built on the mutex, which therefore has to be declared before it.
    Condition<Mutex> cond{mutex};
    bool ready = false; // guarded by mutex
    int data = 0;       // guarded by mutex
  };
}

TEST(Condition, SignalWakesAWaiterThatOwnsTheMutexAgain)
{
  Shared s;
  std::atomic<bool> returned{false};
  bool signalled = false;
  int seen = 0;
  // Locked before the signaller starts, so the signaller cannot get in until wait() gives the
  // mutex up.
  s.mutex.lock();
  std::thread signaller([&] {
    Guard<Mutex> g(s.mutex);
    s.ready = true;
    s.cond.signal();
    // The waiter cannot return while the signaller holds the mutex.
    EXPECT_FALSE(returned);
    // Set after the signal but still under the mutex, so the waiter must see 42 once wait()
    // returns.
    s.data = 42;
  });
  while (!s.ready)
    {
      signalled = s.cond.wait();
    }
  seen = s.data;
  returned = true;
  s.mutex.unlock();
  signaller.join();
  EXPECT_TRUE(signalled);
  EXPECT_EQ(seen, 42);
}

TEST(Condition, SignalBeforeTheWaitIsNotReported)
{
  Shared s;
  s.cond.signal();
  Guard<Mutex> g(s.mutex);
  // Waits 50 ms; false means that the earlier signal was not stored.
  EXPECT_FALSE(s.cond.wait(0, 50000000));
}

TEST(Condition, SecondSignalToOneWaiterIsNotKept)
{
  Shared s;
  bool first = false;
  // Starts as true, so only the second wait can turn it into false.
  bool second = true;
  std::thread waiter([&] {
    Guard<Mutex> g(s.mutex);
    s.ready = true;
    first = s.cond.wait();
    second = s.cond.wait(0, 50000000);
  });
  ASSERT_TRUE(testkit::waitFor([&] {
    Guard<Mutex> g(s.mutex);
    return s.ready;
  }));
  {
    // Holding the mutex here means the waiter is inside its wait.
    Guard<Mutex> g(s.mutex);
    s.cond.signal();
    s.cond.signal();
  }
  waiter.join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST(Condition, EachSignalWakesOneWaiter)
{
  Shared s;
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
  std::atomic<pid_t> tids[2] = {{0}, {0}};
  auto waiter = [&](int i) {
    tids[i] = probe::threadId();
    Guard<Mutex> g(s.mutex);
    ++waiting;
    if (s.cond.wait())
      {
        ++woken;
      }
  };
  std::thread a(waiter, 0);
  std::thread b(waiter, 1);
  // A count of 2 read under the mutex means both threads have released it inside wait().
  ASSERT_TRUE(testkit::waitFor([&] {
    Guard<Mutex> g(s.mutex);
    return waiting == 2;
  }));
  s.cond.signal();
  ASSERT_TRUE(testkit::waitFor([&] { return woken == 1; }));
  // The other one sleeps on; nothing is left to wake it.
  ASSERT_TRUE(
    testkit::waitFor([&] { return probe::isBlocked(tids[0]) || probe::isBlocked(tids[1]); }));
  EXPECT_EQ(woken, 1);
  // Frees the remaining waiter, without which the joins would never return.
  s.cond.signal();
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
}

TEST(Condition, TimedWaitTimesOutHoldingTheMutex)
{
  struct Case
  {
    std::int32_t sec, nsec;
    std::chrono::milliseconds atLeast;
  };
  const Case cases[] = {
    {0, 150000000, std::chrono::milliseconds(150)},
    {0, 999999, std::chrono::milliseconds(0)}, // below one millisecond: no wait
    {-1, 0, std::chrono::milliseconds(0)},     // negative: no wait
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.sec << " s " << c.nsec << " ns");
      Shared s;
      s.mutex.lock();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(s.cond.wait(c.sec, c.nsec));
      // Only a lower bound is checked, since a busy machine can make any wait longer.
      EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
      // A blocked locker proves that the timed-out wait came back with the mutex held.
      Locker other(s.mutex);
      ASSERT_TRUE(testkit::waitFor([&] { return other.blocked(); }));
      EXPECT_FALSE(other.acquired());
      s.mutex.unlock();
      other.join();
    }
}

TEST(Condition, TimedWaitReturnsWhenSignalled)
{
  Shared s;
  bool result = false;
  std::thread waiter([&] {
    Guard<Mutex> g(s.mutex);
    s.ready = true;
    // The limit of 60 seconds is far beyond what the test needs, so true has to come from the
    // signal.
    result = s.cond.wait(60, 0);
  });
  ASSERT_TRUE(testkit::waitFor([&] {
    Guard<Mutex> g(s.mutex);
    return s.ready;
  }));
  s.cond.signal();
  waiter.join();
  EXPECT_TRUE(result);
}
