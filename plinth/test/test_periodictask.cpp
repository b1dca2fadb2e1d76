#include "test_task_probe.h"

#include <plinth/PeriodicTask.h>
#include <plinth/Time.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using plinth::PeriodicTask;
using plinth::TimeMeasure;

namespace
{
  // The bound function: counts its calls and can take some time.
  class Work : public plinth::TaskFuncBase
  {
  public:
    explicit Work(unsigned int usec = 0, std::atomic<bool>* destroyed = nullptr)
      : m_usec(usec),
        m_destroyed(destroyed)
    {
    }

    ~Work() override
    {
      if (m_destroyed != nullptr)
        {
          *m_destroyed = true;
        }
    }

    int operator()() override
    {
      tid = probe::threadId();
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_threads.insert(std::this_thread::get_id());
      }
      if (m_usec != 0)
        {
          plinth::usleep(m_usec);
        }
      ++calls;
      return 0;
    }

    std::size_t threads()
    {
      std::lock_guard<std::mutex> g(m_lock);
      return m_threads.size();
    }

    std::atomic<int> calls{0};
    std::atomic<pid_t> tid{0};

  private:
    unsigned int m_usec;
    std::atomic<bool>* m_destroyed;
    std::mutex m_lock; // guards m_threads
    std::set<std::thread::id> m_threads;
  };
}

TEST(PeriodicTask, KeepsItsPeriodUnderLoad)
{
  struct Case
  {
    double period;
    unsigned int workUsec;
    bool execMeasure;
  };
  const Case cases[] = {
    {0.05, 20000, true},  // sleeps the rest of the period
    {0.02, 40000, true},  // slower than the period: the next cycle starts at once
    {0.03, 20000, false}, // without measurement every cycle sleeps a whole period
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << "period " << c.period << " work " << c.workUsec
                                      << " measured " << c.execMeasure);
      Work work(c.workUsec);
      PeriodicTask task;
      task.setTask(&work, false);
      task.setPeriod(c.period);
      task.executionMeasure(c.execMeasure);
      task.periodicMeasure(true);
      task.activate();
      // The statistics are first computed in cycle 12.
      ASSERT_TRUE(testkit::waitFor([&] { return work.calls >= 13; },
                                   testkit::scaled(std::chrono::seconds(30))));
      task.finalize();
      task.wait();

      const double workSec = c.workUsec / 1e6;
      const TimeMeasure::Statistics period = task.getPeriodStat();
      const double shortest = c.execMeasure ? std::max(c.period, workSec) : c.period + workSec;
      EXPECT_GE(period.min_interval, shortest - 0.0001);
      EXPECT_GE(period.max_interval, period.mean_interval);
      if (c.execMeasure)
        {
          const TimeMeasure::Statistics exec = task.getExecStat();
          EXPECT_GE(exec.min_interval, workSec - 0.0001);
          EXPECT_GE(exec.max_interval, exec.mean_interval);
          // Without the work subtracted every cycle would last at least
          // period + work, which no delay of a loaded machine shortens; with
          // it, one punctual cycle of the lot is enough to come in below.
          EXPECT_LT(period.min_interval, c.period + workSec);
        }
    }
}

TEST(PeriodicTask, StatisticsFollowTheCountLimit)
{
  struct Case
  {
    int limit;
    int firstCallThatSees; // 0: never
  };
  const Case cases[] = {{10, 13}, {0, 3}, {2, 5}, {-1, 0}};
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << "limit " << c.limit);
      // The function reads the statistics on the task's own thread, so
      // what it sees is exactly what the earlier cycles computed.
      struct Reader
      {
        PeriodicTask* task = nullptr;
        std::vector<std::pair<bool, bool>> seen; // (execution, period) computed
        std::atomic<int> calls{0};
        int run()
        {
          plinth::usleep(1000);
          seen.emplace_back(task->getExecStat().max_interval > 0,
                            task->getPeriodStat().max_interval > 0);
          ++calls;
          return 0;
        }
      } reader;
      PeriodicTask task;
      reader.task = &task;
      ASSERT_TRUE(task.setTask(&reader, &Reader::run));
      task.setPeriod(0.001);
      task.executionMeasure(true);
      task.periodicMeasure(true);
      task.executionMeasureCount(c.limit);
      task.periodicMeasureCount(c.limit);
      task.activate();
      ASSERT_TRUE(testkit::waitFor([&] { return reader.calls >= 20; }));
      task.finalize();
      task.wait();
      for (int call = 1; call <= 20; ++call)
        {
          const bool expected = c.firstCallThatSees != 0 && call >= c.firstCallThatSees;
          EXPECT_EQ(reader.seen[call - 1].first, expected) << "call " << call;
          EXPECT_EQ(reader.seen[call - 1].second, expected) << "call " << call;
        }
    }
}

TEST(PeriodicTask, SuspendSignalResumeAndFinalize)
{
  Work work;
  PeriodicTask task;
  task.setTask(&work, false);
  task.setPeriod(0.0);
  task.executionMeasure(false);
  task.periodicMeasure(false);
  task.activate();
  ASSERT_TRUE(testkit::waitFor([&] { return work.calls >= 3; }));

  // With no period the thread only ever sleeps when it waits suspended.
  task.suspend();
  ASSERT_TRUE(testkit::waitFor([&] { return probe::isBlocked(work.tid); }));
  int n = work.calls;
  for (int step = 0; step < 3; ++step)
    {
      // A signal given while the thread is not waiting is lost; give one
      // only while it is seen waiting.
      ASSERT_TRUE(testkit::waitFor([&] {
        if (probe::isBlocked(work.tid) && work.calls == n)
          {
            task.signal();
          }
        return work.calls > n;
      }));
      ASSERT_TRUE(testkit::waitFor([&] { return probe::isBlocked(work.tid); }));
      EXPECT_EQ(work.calls, n + 1);
      n = work.calls;
    }

  task.resume();
  ASSERT_TRUE(testkit::waitFor([&] { return work.calls >= n + 10; }));

  // Finalising a suspended task ends its thread without another cycle.
  task.suspend();
  ASSERT_TRUE(testkit::waitFor([&] { return probe::isBlocked(work.tid); }));
  n = work.calls;
  task.finalize();
  task.wait();
  EXPECT_EQ(work.calls, n);
}

TEST(PeriodicTask, RunsOneThreadInItsLife)
{
  Work work;
  PeriodicTask task;
  // Nothing to run: activate starts nothing.
  EXPECT_EQ(task.activate(), 0);
  EXPECT_EQ(task.wait(), 0);

  task.setTask(&work, false);
  task.setPeriod(plinth::TimeValue(0, 1000));
  task.executionMeasure(false);
  task.periodicMeasure(false);
  task.activate();
  task.activate();
  ASSERT_TRUE(testkit::waitFor([&] { return work.calls >= 5; }));
  task.finalize();
  task.wait();
  const int calls = work.calls;
  task.activate();
  task.wait();
  EXPECT_EQ(work.calls, calls);
  EXPECT_EQ(work.threads(), 1u);
}

TEST(PeriodicTask, DeletesTheFunctionOnlyWhenTold)
{
  EXPECT_FALSE(PeriodicTask().setTask(nullptr, true));

  for (bool owned : {true, false})
    {
      SCOPED_TRACE(owned ? "owned" : "not owned");
      std::atomic<bool> destroyed{false};
      auto* work = new Work(0, &destroyed);
      {
        PeriodicTask task;
        ASSERT_TRUE(task.setTask(work, owned));
        task.setPeriod(plinth::TimeValue(0, 1000));
        task.executionMeasure(true);
        task.periodicMeasure(true);
        task.activate();
        ASSERT_TRUE(testkit::waitFor([&] { return work->calls >= 2; }));
      }
      EXPECT_EQ(destroyed, owned);
      if (!owned)
        {
          delete work;
        }
    }
}
