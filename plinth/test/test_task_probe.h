#ifndef PLINTH_TEST_TASK_PROBE_H
#define PLINTH_TEST_TASK_PROBE_H

// Lets a test see that another thread of this process is asleep in the
// kernel (blocked on a lock or a condition) instead of guessing with a fixed
// delay.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace probe
{
  inline pid_t threadId()
  {
    return ::gettid();
  }

  // True while the thread sleeps in the kernel; false when it runs, is
  // runnable, or no longer exists.
  inline bool isBlocked(pid_t tid)
  {
    if (tid == 0)
      {
        return false;
      }
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the command name, which is in parentheses.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  }
}

#endif
