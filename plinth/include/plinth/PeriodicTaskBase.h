#ifndef PLINTH_PERIODICTASKBASE_H
#define PLINTH_PERIODICTASKBASE_H

#include <plinth/Export.h>
#include <plinth/Task.h>
#include <plinth/TaskFunc.h>
#include <plinth/TimeMeasure.h>
#include <plinth/TimeValue.h>

#include <type_traits>

namespace plinth
{
  //! A thread that calls a bound function once per period, can be
  //! suspended, resumed and stepped, and keeps execution-time and period
  //! statistics.
  class PLINTH_API PeriodicTaskBase : public Task
  {
  public:
    ~PeriodicTaskBase() override = default;

    int activate() override = 0;
    int suspend() override = 0;
    int resume() override = 0;
    void finalize() override = 0;

    //! Lets a suspended thread run one cycle.
    virtual void signal() = 0;
    //! Binds the function; a null function is refused with false. With
    //! deleteFunc set the task deletes the function when it is destroyed.
    virtual bool setTask(TaskFuncBase* func, bool deleteFunc = true) = 0;
    virtual void setPeriod(const TimeValue& period) = 0;
    virtual void setPeriod(double period) = 0;
    virtual void executionMeasure(bool on) = 0;
    virtual void executionMeasureCount(int n) = 0;
    virtual void periodicMeasure(bool on) = 0;
    virtual void periodicMeasureCount(int n) = 0;
    virtual TimeMeasure::Statistics getExecStat() = 0;
    virtual TimeMeasure::Statistics getPeriodStat() = 0;

    //! Binds a member function of an object; the task owns the binding.
    template <class Object, class Func,
              class = std::enable_if_t<std::is_member_function_pointer<Func>::value>>
    bool setTask(Object* obj, Func func)
    {
      TaskFuncBase* bound = new TaskFunc<Object, Func>(obj, func);
      return setTask(bound, true);
    }
  };
}

#endif
