// A component made with the ORB and POA constructor in a program with no
// manager of its own (hostless_probe): its initialize gets its context from
// the process's manager, made when there is none, and the context runs it,
// also where the program left its POA holding requests.
// Once the manager has shut down, initialize refuses.

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  // The return codes as the probe prints them.
  // RTC_OK 0, RTC_ERROR 1, PRECONDITION_NOT_MET 5.
  struct HostlessCase
  {
    const char* scenario;
    std::vector<std::string> lines; //!< in the probe's output, each a whole line
  };

  TEST(HostlessComponent, InitialisesInAContextOfTheProcesssManager)
  {
    const std::vector<HostlessCase> cases = {
      // The component's named logger brought the manager up already.
      {"plain",
       {"manager before initialize: made", "initialize -> 0", "owned contexts: 1", "executed: yes",
        "initialize again -> 5"}},
      // Nothing had made a manager: initialize does.
      {"own-log",
       {"manager before initialize: none", "initialize -> 0", "owned contexts: 1", "executed: yes",
        "initialize again -> 5"}},
      // The program left its POA holding requests: initialize activates it,
      // or the contexts could never reach the component.
      {"held-poa",
       {"initialize -> 0", "owned contexts: 1", "executed: yes", "initialize again -> 5"}},
      {"shut-down", {"initialize -> 1", "owned contexts: 0"}},
    };
    for (const HostlessCase& c : cases)
      {
        SCOPED_TRACE(c.scenario);
        testkit::TempDir dir;
        // The manager that Manager::instance() makes reads this file:
        // no name server, no shutdown of its own while the probe runs, and
        // it listens on the loopback only.
        dir.write("rtc.conf", "naming.enable: NO\n"
                              "manager.shutdown_auto: NO\n"
                              "corba.endpoints: 127.0.0.1:\n");
        testkit::ChildProcess probe({HOSTLESS_PROBE_PATH, c.scenario, dir.path()});
        ASSERT_TRUE(probe.exitsCleanly()) << probe.output();
        const std::string out = "\n" + probe.output();
        for (const std::string& line : c.lines)
          {
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << out;
          }
      }
  }
}
