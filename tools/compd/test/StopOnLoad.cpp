// A module whose init function sends its own process the signal numbered by
// the manager key "test.stop_signal", as if it came from outside while the
// manager is still starting (preloading its modules).

#include <vela/Export.h>
#include <vela/Manager.h>

#include <cstdlib>

#include <signal.h>
#include <unistd.h>

extern "C" VELA_API void StopOnLoadInit(RTC::Manager* manager)
{
  const int signal = std::atoi(manager->getConfig().getProperty("test.stop_signal").c_str());
  if (signal > 0)
    {
      // To the process, not to this thread: any thread that takes the
      // signal may receive it.
      ::kill(::getpid(), signal);
    }
}
