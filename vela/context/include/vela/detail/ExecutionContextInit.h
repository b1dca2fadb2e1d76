#ifndef VELA_DETAIL_EXECUTIONCONTEXTINIT_H
#define VELA_DETAIL_EXECUTIONCONTEXTINIT_H

// The registration functions of the execution-context kinds, which the
// manager's start-up calls in this order. Only the lockstep one is exported
// (see LockstepExecutionContext.h). The functions that take the manager
// live with the manager (they hand it on as the registry); the ones below,
// which take any registry, are the contexts' own.

#include <vela/LockstepExecutionContext.h>
#include <vela/detail/ECFactory.h>

namespace RTC
{
  class Manager;

  //! Registers "PeriodicExecutionContext" with registry.
  VELA_API bool PeriodicExecutionContextRegister(ECFactoryRegistry& registry);
  //! Registers "ExtTrigExecutionContext" with registry.
  VELA_API bool ExtTrigExecutionContextRegister(ECFactoryRegistry& registry);
  //! Registers "SynchExtTriggerEC" (the lockstep kind) with registry.
  VELA_API bool LockstepExecutionContextRegister(ECFactoryRegistry& registry);
}

extern "C"
{
  //! Registers "PeriodicExecutionContext".
  void PeriodicExecutionContextInit(RTC::Manager* manager);
  //! Registers "ExtTrigExecutionContext".
  void ExtTrigExecutionContextInit(RTC::Manager* manager);
}

#endif
