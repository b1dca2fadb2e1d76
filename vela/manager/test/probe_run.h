#ifndef VELA_MANAGER_TEST_PROBE_RUN_H
#define VELA_MANAGER_TEST_PROBE_RUN_H

// Runs manager_probe on a scenario in a temporary working directory with the
// options every test manager gets (testkit::managerOptions), no naming, and
// the log in "rtc<pid>.log". Options given to the constructor come later
// and so override these; more gives options that name files in the working
// directory.

#include <testkit/ManagerProcess.h>

#include <string>
#include <vector>

namespace probe
{
  class ProbeRun : public testkit::ManagerProcess
  {
  public:
    ProbeRun(const std::string& scenario, const std::vector<std::string>& options,
             const MoreOptions& more = {})
      : ManagerProcess({MANAGER_PROBE_PATH, scenario}, logPerProcess(), options, more)
    {
    }

  private:
    static testkit::ManagerOptions logPerProcess()
    {
      testkit::ManagerOptions options;
      options.logFile = "rtc%p.log";
      return options;
    }
  };

  using testkit::occurrences;
}

#endif
