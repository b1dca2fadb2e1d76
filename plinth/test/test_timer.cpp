#include <plinth/Timer.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using plinth::Timer;
using plinth::TimeValue;

namespace
{
  // Notes every call in a log shared by the listeners of one test.
  struct Log
  {
    std::mutex lock;                                // guards calls and threads
    std::vector<std::pair<int, std::string>> calls; // (walk, listener)
    std::set<std::thread::id> threads;
    int walk = 0;

    void note(const std::string& name)
    {
      std::lock_guard<std::mutex> g(lock);
      calls.emplace_back(walk, name);
      threads.insert(std::this_thread::get_id());
    }

    std::vector<int> walksOf(const std::string& name)
    {
      std::lock_guard<std::mutex> g(lock);
      std::vector<int> walks;
      for (const auto& c : calls)
        {
          if (c.second == name)
            {
              walks.push_back(c.first);
            }
        }
      return walks;
    }

    std::size_t threadCount()
    {
      std::lock_guard<std::mutex> g(lock);
      return threads.size();
    }
  };

  class Named : public ListenerBase
  {
  public:
    Named(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void invoke() override { m_log.note(m_name); }

  private:
    Log& m_log;
    std::string m_name;
  };

  // Walks the timer's listeners by hand, n times.
  void walk(Timer& timer, Log& log, int n)
  {
    for (int i = 0; i < n; ++i)
      {
        {
          std::lock_guard<std::mutex> g(log.lock);
          ++log.walk;
        }
        timer.invoke();
      }
  }

  std::vector<int> everyKth(int k, int upTo)
  {
    std::vector<int> walks;
    for (int w = k; w <= upTo; w += k)
      {
        walks.push_back(w);
      }
    return walks;
  }
}

TEST(Timer, CallsEachListenerAtItsOwnPeriodInRegistrationOrder)
{
  struct Case
  {
    const char* name;
    TimeValue period;
    int everyKthTick;
  };
  // Tick 0.1 s: called on the k-th tick, k the smallest with k * 0.1 >= period.
  const Case cases[] = {
    {"every tick", TimeValue(0, 0), 1},
    {"one second", TimeValue(1, 0), 10},
    {"quarter", TimeValue(0.25), 3},
    {"exact third", TimeValue(0.3), 3},
    {"just over tick", TimeValue(0, 100001), 2},
    {"negative", TimeValue(0, -5), 1},
  };
  Log log;
  Timer timer(TimeValue(0, 100000));
  std::vector<std::unique_ptr<Named>> listeners;
  for (const Case& c : cases)
    {
      listeners.push_back(std::make_unique<Named>(log, c.name));
      EXPECT_EQ(timer.registerListener(listeners.back().get(), c.period), listeners.back().get());
    }
  walk(timer, log, 30);

  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(log.walksOf(c.name), everyKth(c.everyKthTick, 30));
    }
  // Within one walk the calls follow the order of registration.
  std::vector<std::string> order;
  for (const auto& call : log.calls)
    {
      if (call.first == 30)
        {
          order.push_back(call.second);
        }
    }
  EXPECT_EQ(order, (std::vector<std::string>{"every tick", "one second", "quarter", "exact third",
                                             "just over tick", "negative"}));
}

TEST(Timer, RegisteringAgainRestartsTheCountdown)
{
  Log log;
  Timer timer(TimeValue(0, 100000));
  Named a(log, "a");
  timer.registerListener(&a, TimeValue(0.3));
  walk(timer, log, 2);
  EXPECT_EQ(timer.registerListener(&a, TimeValue(0.2)), &a);
  walk(timer, log, 4);
  // One entry, counting 0.2 s from walk 2: called in walks 4 and 6.
  EXPECT_EQ(log.walksOf("a"), (std::vector<int>{4, 6}));

  EXPECT_TRUE(timer.unregisterListener(&a));
  EXPECT_FALSE(timer.unregisterListener(&a));
  walk(timer, log, 3);
  EXPECT_EQ(log.walksOf("a"), (std::vector<int>{4, 6}));
  EXPECT_EQ(timer.registerListener(nullptr, TimeValue(0.1)), nullptr);
  EXPECT_FALSE(timer.unregisterListener(nullptr));
}

namespace
{
  // A listener that changes its own timer's list while it is called.
  class Meddler : public ListenerBase
  {
  public:
    Meddler(Timer& timer, Log& log) : m_timer(timer), m_log(log) {}

    void invoke() override
    {
      m_log.note("meddler");
      removed = m_timer.unregisterListener(victim);
      m_timer.unregisterListener(this);
      m_timer.registerListener(added, TimeValue(0, 0));
    }

    ListenerBase* victim = nullptr;
    ListenerBase* added = nullptr;
    bool removed = false;

  private:
    Timer& m_timer;
    Log& m_log;
  };
}

TEST(Timer, ListenersMayChangeTheListDuringAWalk)
{
  Log log;
  Timer timer(TimeValue(0, 100000));
  Named before(log, "before");
  Named victim(log, "victim");
  Named added(log, "added");
  Meddler meddler(timer, log);
  meddler.victim = &victim;
  meddler.added = &added;
  timer.registerListener(&before, TimeValue(0, 0));
  timer.registerListener(&meddler, TimeValue(0, 0));
  timer.registerListener(&victim, TimeValue(0, 0));
  walk(timer, log, 3);

  EXPECT_TRUE(meddler.removed);
  EXPECT_EQ(log.walksOf("meddler"), (std::vector<int>{1}));
  EXPECT_TRUE(log.walksOf("victim").empty());
  // Added during walk 1, first served in walk 2.
  EXPECT_EQ(log.walksOf("added"), (std::vector<int>{2, 3}));
  EXPECT_EQ(log.walksOf("before"), (std::vector<int>{1, 2, 3}));
}

namespace
{
  struct Counter
  {
    std::atomic<int> calls{0};
    void tick() { ++calls; }
  };
}

TEST(Timer, ThreadCallsListenersUntilStopped)
{
  Log log;
  Counter counter;
  Named named(log, "named");
  ListenerBase* obj = nullptr;
  {
    Timer timer(TimeValue(0, 5000));
    EXPECT_EQ(timer.registerListenerObj<Counter>(nullptr, &Counter::tick, TimeValue(0, 0)),
              nullptr);
    obj = timer.registerListenerObj(&counter, &Counter::tick, TimeValue(0, 10000));
    ASSERT_NE(obj, nullptr);
    timer.registerListener(&named, TimeValue(0, 0));
    timer.start();
    timer.start();
    ASSERT_TRUE(testkit::waitFor([&] { return counter.calls >= 3; }));
    EXPECT_EQ(log.threadCount(), 1u);

    // Stopped, then started again: a thread serves the listeners anew.
    timer.stop();
    timer.wait();
    const int before = counter.calls;
    timer.start();
    ASSERT_TRUE(testkit::waitFor([&] { return counter.calls >= before + 3; }));
  }
  // The destructor has joined the thread, which can no longer call the
  // listener it leaves behind.
  delete obj;
}

TEST(Timer, StopAndStartNeverLeaveItWithoutAThread)
{
  Counter counter;
  std::unique_ptr<ListenerBase> listener; // outlives the timer
  // No tick: the thread tests its running flag as often as it can, which
  // makes a start that meets a thread on its way out likely.
  Timer timer(TimeValue(0, 0));
  listener.reset(timer.registerListenerObj(&counter, &Counter::tick, TimeValue(0, 0)));
  timer.start();
  for (int i = 0; i < 500; ++i)
    {
      timer.stop();
      timer.start();
      const int seen = counter.calls;
      ASSERT_TRUE(testkit::waitFor([&] { return counter.calls > seen; },
                                   testkit::scaled(std::chrono::seconds(10)),
                                   std::chrono::milliseconds(1)))
        << "round " << i;
    }
}

namespace
{
  class Thrower : public ListenerBase
  {
  public:
    void invoke() override
    {
      ++calls;
      throw std::runtime_error("listener failure");
    }
    std::atomic<int> calls{0};
  };
}

TEST(Timer, ListenerThatRaisesIsContainedAndTheOthersStillRun)
{
  Log log;
  Thrower thrower;
  Named after(log, "after");
  Timer timer(TimeValue(0, 1000));
  timer.registerListener(&thrower, TimeValue(0, 1000));
  timer.registerListener(&after, TimeValue(0, 1000));
  // By hand and on the timer's thread: the exception ends neither the walk
  // nor the thread (nor the process), and the listener stays registered.
  EXPECT_NO_THROW(walk(timer, log, 2));
  EXPECT_EQ(log.walksOf("after"), (std::vector<int>{1, 2}));
  timer.start();
  EXPECT_TRUE(
    testkit::waitFor([&] { return thrower.calls >= 5 && log.walksOf("after").size() >= 5; }));
  timer.stop();
  timer.wait();
}

TEST(Timer, StopEndsTheWaitForTheNextTick)
{
  // An hour between ticks: the thread walks once at start, then waits.
  auto timer = std::make_unique<Timer>(TimeValue(3600, 0));
  Counter counter;
  std::unique_ptr<ListenerBase> listener(
    timer->registerListenerObj(&counter, &Counter::tick, TimeValue(0, 0)));
  timer->start();
  ASSERT_TRUE(testkit::waitFor([&] { return counter.calls >= 1; }));

  // Stopped and joined on a thread of the test's own, so that a timer that
  // sleeps out its interval fails the test instead of holding it up.
  Timer* const raw = timer.get();
  const auto joined = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([raw, joined] {
    raw->stop();
    raw->wait();
    *joined = true;
  });
  if (!testkit::waitFor([&] { return joined->load(); }))
    {
      ADD_FAILURE() << "stop left the thread waiting for its next tick";
      // Both threads wait out the hour; the process ends before them.
      stopper.detach();
      timer.release();
      listener.release();
      return;
    }
  stopper.join();
  EXPECT_EQ(counter.calls, 1);
}
