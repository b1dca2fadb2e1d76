/*
 * Runs plinth::Task through starting, joining and restarting its thread. Most tests use a task
 * whose svc counts its run and then blocks on a gate, so the thread stays alive for as long as the
 * test needs. The usual order is activate, poll runs() until the new run shows, open the gate,
 * then wait.
 */
#include <plinth/Task.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
  // A task whose svc blocks until the test opens its gate.
  class GatedTask : public plinth::Task
  {
  public:
    // Releases and joins the thread while the mutex and condition still exist, even when a failed
    // assertion leaves the test early.
    ~GatedTask() override
    {
      open();
      wait();
    }

    int svc() override
    {
      {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_runs;
      }
      std::unique_lock<std::mutex> g(m_lock);
      m_gate.wait(g, [this] { return m_open; });
      // Closing the gate again makes one open() serve one run. An open() that comes before svc
      // waits is kept in the flag.
      m_open = false;
      return 0;
    }

    void open()
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_open = true;
      m_gate.notify_all();
    }

    int runs()
    {
      std::lock_guard<std::mutex> g(m_lock);
      return m_runs;
    }

  private:
    std::mutex m_lock;              // guards everything below
    std::condition_variable m_gate; // svc waits here for open()
    bool m_open = false;
    int m_runs = 0;
  };
}

TEST(Task, ActivateStartsOneThreadAtATime)
{
  GatedTask task;
  EXPECT_EQ(task.activate(), 0);
  EXPECT_EQ(task.activate(), 0);
  ASSERT_TRUE(testkit::waitFor([&] { return task.runs() == 1; }));
  EXPECT_EQ(task.activate(), 0);
  task.open();
  EXPECT_EQ(task.wait(), 0);
  EXPECT_EQ(task.runs(), 1);
}

TEST(Task, RestartsAfterItsThreadEnded)
{
  GatedTask task;
  for (int round = 1; round <= 3; ++round)
    {
      ASSERT_EQ(task.activate(), 0);
      ASSERT_TRUE(testkit::waitFor([&] { return task.runs() == round; }));
      task.open();
      task.wait();
    }
  // Activating while the ended thread has not been waited for joins it
  // first and starts a new one.
  task.activate();
  ASSERT_TRUE(testkit::waitFor([&] { return task.runs() == 4; }));
  task.open();
  // activate() also returns 0 while the old thread is still ending, so it is repeated until run 5
  // appears. That run then blocks at the gate, which keeps the count at 5.
  ASSERT_TRUE(testkit::waitFor([&] { return task.activate() == 0 && task.runs() == 5; }));
  task.open();
  task.wait();
}

TEST(Task, WaitWithoutThreadAndOnItsOwnThreadReturns)
{
  plinth::Task idle;
  EXPECT_EQ(idle.wait(), 0);

  class SelfWaiting : public plinth::Task
  {
  public:
    ~SelfWaiting() override { wait(); }
    int svc() override
    {
      result = wait();
      return 0;
    }
    std::atomic<int> result{-1};
  } task;
  task.activate();
  task.wait();
  EXPECT_EQ(task.result, 0);
}

TEST(Task, ConcurrentWaitsAllReturnAfterTheThreadEnded)
{
  GatedTask task;
  task.activate();
  ASSERT_TRUE(testkit::waitFor([&] { return task.runs() == 1; }));
  std::atomic<int> done{0};
  std::thread w1([&] {
    task.wait();
    ++done;
  });
  std::thread w2([&] {
    task.wait();
    ++done;
  });
  // Holds whether or not the waiters have reached wait() yet, because the gate is still closed.
  EXPECT_EQ(done, 0);
  task.open();
  w1.join();
  w2.join();
  EXPECT_EQ(done, 2);
}
