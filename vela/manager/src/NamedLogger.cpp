// The logger made by name writes into the process's shared log buffer:
// the registered source's (the manager's from the moment it is made, or a
// program's own). With none registered it reaches the manager through
// Manager::instance(), which creates and starts the manager when there is
// none yet, so the first logger made by name brings the manager up, before
// Manager::init as after its shutdown (the manager lives until the process
// ends, its buffer with it). Defined here, with the manager, so that the
// logger's own layer needs no manager.

#include <vela/Logger.h>
#include <vela/Manager.h>

#include "ManagerProviders.h"

namespace RTC
{
  namespace
  {
    LogSource& namedLoggerSource()
    {
      if (LogSource* source = LogSource::registered())
        {
          return *source;
        }
      // A member of the manager being built on this thread, before the
      // manager registers itself: a second manager must not be started
      // from inside the first.
      if (providers::buildingOnThisThread())
        {
          return LogSource::process();
        }
      return Manager::instance();
    }
  }

  Logger::Logger(const char* name) : Logger(namedLoggerSource(), name)
  {
  }
}
