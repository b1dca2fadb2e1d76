#ifndef PLINTH_PERIODICTASK_H
#define PLINTH_PERIODICTASK_H

#include <plinth/Condition.h>
#include <plinth/Export.h>
#include <plinth/Mutex.h>
#include <plinth/PeriodicTaskBase.h>
#include <plinth/TimeMeasure.h>
#include <plinth/TimeValue.h>

#include <atomic>
#include <cstdint>

namespace plinth
{
  /*!
   * The periodic task: one thread in its life that, while running, calls
   * the bound function, then sleeps for the period less the time the
   * function took (when execution measurement is on; the whole period
   * otherwise; not at all for a zero period).
   *
   * suspend makes the thread wait at the start of its next cycle; signal
   * lets a waiting thread run exactly one cycle; resume clears both
   * recorders and lets it run on. finalize ends the loop; the destructor
   * finalises, joins the thread and deletes an owned function.
   *
   * The execution and period statistics are computed afresh every
   * limit + 1 cycles (first in cycle limit + 2); a negative limit never
   * computes them. Both measurements are off until switched on, and the
   * statistics read zero until first computed.
   */
  class PLINTH_API PeriodicTask : public PeriodicTaskBase
  {
  public:
    PeriodicTask();
    ~PeriodicTask() override;

    int svc() override;
    //! Starts the thread once a function is bound; later calls do nothing.
    //! Returns 0, or the system's error code when the thread was refused.
    int activate() override;
    int suspend() override;
    int resume() override;
    void finalize() override;
    void signal() override;

    using PeriodicTaskBase::setTask;
    bool setTask(TaskFuncBase* func, bool deleteFunc = true) override;
    void setPeriod(const TimeValue& period) override;
    void setPeriod(double period) override;
    void executionMeasure(bool on) override;
    void executionMeasureCount(int n) override;
    void periodicMeasure(bool on) override;
    void periodicMeasureCount(int n) override;
    TimeMeasure::Statistics getExecStat() override;
    TimeMeasure::Statistics getPeriodStat() override;

  protected:
    //! Sleeps for the rest of the period.
    virtual void sleep();
    virtual void updateExecStat();
    virtual void updatePeriodStat();

    struct alive_t
    {
      explicit alive_t(bool val) : running(val) {}
      std::atomic<bool> running; //!< the loop goes on while set; written under mutex
      Mutex mutex;               //!< serialises activate and finalize
    };

    struct suspend_t
    {
      explicit suspend_t(bool val) : suspended(val), mutex(), cond(mutex) {}
      bool suspended;             //!< the thread waits at its next cycle start
      bool resetMeasures = false; //!< resume asks the thread to clear its recorders
      Mutex mutex;           //!< guards suspended and resetMeasures; taken after alive_t::mutex
      Condition<Mutex> cond; //!< a waiting thread sleeps here
    };

    struct statistics_t
    {
      TimeMeasure::Statistics stat;
      Mutex mutex; //!< guards stat between the thread and readers
    };

    std::atomic<TimeValue> m_period;
    std::atomic<TaskFuncBase*> m_func;
    std::atomic<bool> m_deleteFunc;
    alive_t m_alive;
    suspend_t m_suspend;

    std::atomic<bool> m_execMeasure;
    std::uint32_t m_execCount; //!< used by the thread only
    std::atomic<std::int32_t> m_execCountMax;
    statistics_t m_execStat;
    TimeMeasure m_execTime; //!< used by the thread only

    std::atomic<bool> m_periodMeasure;
    std::uint32_t m_periodCount; //!< used by the thread only
    std::atomic<std::int32_t> m_periodCountMax;
    statistics_t m_periodStat;
    TimeMeasure m_periodTime; //!< used by the thread only
  };
}

#endif
