#ifndef VELA_LOCKSTEPEXECUTIONCONTEXT_H
#define VELA_LOCKSTEPEXECUTIONCONTEXT_H

#include <vela/Export.h>
#include <vela/PeriodicExecutionContext.h>

namespace RTC
{
  class Manager;

  /*!
   * An execution context stepped by an outside driver: each tick runs one
   * pass on the caller's thread and returns when it is complete. Ticks run
   * whether or not the context is started; passes of concurrent callers
   * run one after the other. The context has no thread of its own that
   * runs passes.
   *
   * Everything else is the periodic context's; requests (activate,
   * deactivate, reset) are applied by the next tick, so a
   * deactivate_component from the thread that drives the ticks fails after
   * its bounded wait.
   */
  class VELA_API LockstepExecutionContext : public virtual PeriodicExecutionContext
  {
  public:
    LockstepExecutionContext();
    ~LockstepExecutionContext() override;

    //! One pass on the calling thread.
    void tick() override;
    //! Returns at once: passes run only in tick.
    int svc() override;

  protected:
    //! Always: a tick runs a pass whether or not the context is started.
    bool passCanCome() const override;
  };
}

extern "C"
{
  //! Registers the lockstep kind under "SynchExtTriggerEC".
  VELA_API void LockstepExecutionContextInit(RTC::Manager* manager);
}

#endif
