// A component module whose init function never returns: the manager that
// loads it cannot finish a shutdown, and ends the process instead.

#include <vela/Export.h>
#include <vela/Manager.h>

#include <future>

extern "C" VELA_API void HangingInit(RTC::Manager*)
{
  std::promise<void> never;
  never.get_future().wait();
}
