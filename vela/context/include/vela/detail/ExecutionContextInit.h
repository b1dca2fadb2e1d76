#ifndef VELA_DETAIL_EXECUTIONCONTEXTINIT_H
#define VELA_DETAIL_EXECUTIONCONTEXTINIT_H

// The registration functions of the execution-context kinds, which the
// manager's start-up calls in this order. Only the lockstep one is exported
// (see LockstepExecutionContext.h).

#include <vela/LockstepExecutionContext.h>

namespace RTC
{
  class Manager;
}

extern "C"
{
  //! Registers "PeriodicExecutionContext".
  void PeriodicExecutionContextInit(RTC::Manager* manager);
  //! Registers "ExtTrigExecutionContext".
  void ExtTrigExecutionContextInit(RTC::Manager* manager);
}

#endif
