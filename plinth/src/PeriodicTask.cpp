/*
 * Runs a function object again and again in a thread of its own, at a set period, until finalize
 * ends it. svc is the thread's loop: it waits while suspended, calls the function, refreshes the
 * statistics and sleeps for the rest of the period. Other threads steer it through flags, with a
 * mutex and a condition for pausing, and get the statistics as copies taken under a lock. A
 * function must be set before activate has an effect.
 */
#include <plinth/Guard.h>
#include <plinth/PeriodicTask.h>
#include <plinth/Time.h>

namespace plinth
{
  PeriodicTask::PeriodicTask()
    : m_period(TimeValue(0, 0)),
      m_func(nullptr),
      m_deleteFunc(true),
      m_alive(false),
      m_suspend(false),
      m_execMeasure(false),
      m_execCount(0),
      m_execCountMax(10),
      m_execTime(100),
      m_periodMeasure(false),
      m_periodCount(0),
      m_periodCountMax(10),
      m_periodTime(100)
  {
  }

  PeriodicTask::~PeriodicTask()
  {
    // The order matters: the loop is told to stop, the thread is waited for, and only then is the
    // function deleted, since the thread may still be inside it.
    finalize();
    wait();
    TaskFuncBase* func = m_func.load();
    if (func != nullptr && m_deleteFunc)
      {
        delete func;
      }
  }

  int PeriodicTask::svc()
  {
    while (m_alive.running)
      {
        if (m_periodMeasure)
          {
            m_periodTime.tack();
          }
        {
          // Released before the function is called, so that suspend and resume do not wait for a
          // running function.
          Guard<Mutex> guard(m_suspend.mutex);
          // Tested once: each wake-up without resume runs one cycle.
          if (m_suspend.suspended)
            {
              m_suspend.cond.wait();
              if (!m_alive.running)
                {
                  return 0;
                }
            }
          // The recorders belong to this thread; resume only asks.
          if (m_suspend.resetMeasures)
            {
              m_periodTime.reset();
              m_execTime.reset();
              m_suspend.resetMeasures = false;
            }
        }
        if (m_periodMeasure)
          {
            m_periodTime.tick();
          }
        if (m_execMeasure)
          {
            m_execTime.tick();
          }
        (*m_func.load())();
        if (m_execMeasure)
          {
            m_execTime.tack();
          }
        updateExecStat();
        sleep();
        updatePeriodStat();
      }
    return 0;
  }

  int PeriodicTask::activate()
  {
    Guard<Mutex> guard(m_alive.mutex);
    if (m_func.load() == nullptr || m_alive.running)
      {
        return 0;
      }
    // Set before the thread starts, because svc leaves at once when it finds running false; taken
    // back if the start fails.
    m_alive.running = true;
    const int rc = Task::activate();
    if (rc != 0)
      {
        m_alive.running = false;
      }
    return rc;
  }

  void PeriodicTask::finalize()
  {
    Guard<Mutex> guard(m_alive.mutex);
    m_alive.running = false;
    Guard<Mutex> suspendGuard(m_suspend.mutex);
    // Helps a thread that has passed the loop test but does not wait yet: it would miss the
    // signal, but now runs one last cycle and leaves.
    m_suspend.suspended = false;
    m_suspend.cond.signal();
  }

  // Takes effect at the next cycle; a call in progress runs to its end.
  int PeriodicTask::suspend()
  {
    Guard<Mutex> guard(m_suspend.mutex);
    m_suspend.suspended = true;
    return 0;
  }

  int PeriodicTask::resume()
  {
    Guard<Mutex> guard(m_suspend.mutex);
    m_suspend.resetMeasures = true;
    m_suspend.suspended = false;
    m_suspend.cond.signal();
    return 0;
  }

  void PeriodicTask::signal()
  {
    Guard<Mutex> guard(m_suspend.mutex);
    m_suspend.cond.signal();
  }

  // With deleteFunc the destructor deletes func, so it must come from new and have no other owner.
  bool PeriodicTask::setTask(TaskFuncBase* func, bool deleteFunc)
  {
    if (func == nullptr)
      {
        return false;
      }
    m_deleteFunc = deleteFunc;
    m_func = func;
    return true;
  }

  void PeriodicTask::setPeriod(const TimeValue& period)
  {
    m_period = period;
  }

  void PeriodicTask::setPeriod(double period)
  {
    m_period = TimeValue(period);
  }

  void PeriodicTask::executionMeasure(bool on)
  {
    m_execMeasure = on;
  }

  void PeriodicTask::executionMeasureCount(int n)
  {
    m_execCountMax = n;
  }

  void PeriodicTask::periodicMeasure(bool on)
  {
    m_periodMeasure = on;
  }

  void PeriodicTask::periodicMeasureCount(int n)
  {
    m_periodCountMax = n;
  }

  TimeMeasure::Statistics PeriodicTask::getExecStat()
  {
    Guard<Mutex> guard(m_execStat.mutex);
    return m_execStat.stat;
  }

  TimeMeasure::Statistics PeriodicTask::getPeriodStat()
  {
    Guard<Mutex> guard(m_periodStat.mutex);
    return m_periodStat.stat;
  }

  void PeriodicTask::sleep()
  {
    // One copy, so that the zero test and the subtraction see the same period. A zero period means
    // no pause.
    const TimeValue period = m_period;
    if (period.sign() == 0)
      {
        return;
      }
    // With the function slower than the period the rest is negative and
    // the next cycle starts at once.
    plinth::sleep(period - m_execTime.interval());
  }

  // The limit compares unsigned: a negative limit never computes.
  void PeriodicTask::updateExecStat()
  {
    // With the limit 10 the statistics are first computed in the 12th call, when the count has
    // reached 11, and then in every 11th, because the count restarts at 0 and is raised to 1
    // below.
    if (m_execCount > std::uint32_t(m_execCountMax.load()))
      {
        Guard<Mutex> guard(m_execStat.mutex);
        m_execStat.stat = m_execTime.getStatistics();
        m_execCount = 0;
      }
    ++m_execCount;
  }

  void PeriodicTask::updatePeriodStat()
  {
    if (m_periodCount > std::uint32_t(m_periodCountMax.load()))
      {
        Guard<Mutex> guard(m_periodStat.mutex);
        m_periodStat.stat = m_periodTime.getStatistics();
        m_periodCount = 0;
      }
    ++m_periodCount;
  }
}
