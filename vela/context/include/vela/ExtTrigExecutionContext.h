#ifndef VELA_EXTTRIGEXECUTIONCONTEXT_H
#define VELA_EXTTRIGEXECUTIONCONTEXT_H

#include <vela/Export.h>
#include <vela/PeriodicExecutionContext.h>

#include <plinth/Condition.h>
#include <plinth/Mutex.h>

namespace RTC
{
  /*!
   * An execution context that runs one pass per external trigger: tick
   * records the trigger and returns; the context's own thread runs the
   * pass. Ticks are not counted: any number of them that arrive while a
   * pass is pending or running lead to one further pass. Passes run only
   * while the context is started; a tick that arrives while it is not is
   * kept for the next start.
   *
   * Everything else (participants, rate, profile, start and stop) is the
   * periodic context's; the rate only sets the polling of
   * deactivate_component.
   */
  class VELA_API ExtTrigExecutionContext : public virtual PeriodicExecutionContext
  {
  public:
    ExtTrigExecutionContext();
    //! Ends the thread, also when it waits for a tick.
    ~ExtTrigExecutionContext() override;

    //! Records a tick and returns at once; never waits for a pass.
    void tick() override;
    //! As the periodic context's; a tick that is pending runs at once.
    ReturnCode_t start() override;
    //! The thread loop: one pass per recorded tick while started.
    int svc() override;

  protected:
    //! The gate of this loop; hides the periodic context's one.
    struct Worker
    {
      Worker() : cond(mutex), called(false) {}
      //! Guards called; the thread waits here for a tick (and for start).
      plinth::Mutex mutex;
      plinth::Condition<plinth::Mutex> cond;
      //! A tick is pending.
      bool called;
    };
    Worker m_worker;
  };
}

#endif
