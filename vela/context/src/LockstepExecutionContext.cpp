// The lockstep execution context: one pass per tick, on the caller's
// thread.

#include <vela/LockstepExecutionContext.h>

#include <vela/detail/ExecutionContextInit.h>

namespace RTC
{
  LockstepExecutionContext::LockstepExecutionContext() : PeriodicExecutionContext()
  {
  }

  LockstepExecutionContext::~LockstepExecutionContext()
  {
    // The thread each start made has returned from svc at once, but may
    // still be in its last virtual calls on this object: join it before
    // the object stops being a lockstep context.
    wait();
  }

  bool LockstepExecutionContext::passCanCome() const
  {
    return true;
  }

  void LockstepExecutionContext::tick()
  {
    runPass(false);
  }

  int LockstepExecutionContext::svc()
  {
    return 0;
  }
}

bool RTC::LockstepExecutionContextRegister(ECFactoryRegistry& registry)
{
  return registry.addECFactory("SynchExtTriggerEC", ECCreate<LockstepExecutionContext>,
                               ECDelete<LockstepExecutionContext>);
}
