// A component made with the ORB and POA constructor in a program with no
// manager of its own (hostless_probe): its initialize gets its context from
// the process's manager, made when there is none, and the context runs it,
// also where the program left its POA holding requests.
// Once the manager has shut down, initialize refuses. A component in a
// program that runs its own ORB keeps running for as long as the program
// runs it: the manager its initialize brought up neither shuts itself down
// for want of components of its own nor ends the program's ORB.

#include <vela/idl/RTC.hh>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <chrono>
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

  // The program's line that starts with head, without it; empty when none.
  std::string lineAfter(const std::string& out, const std::string& head)
  {
    const std::string::size_type at = out.find("\n" + head);
    if (at == std::string::npos)
      {
        return std::string();
      }
    const std::string::size_type from = at + 1 + head.size();
    return out.substr(from, out.find('\n', from) - from);
  }

  // The manager brought up by initialize keeps its own settings here: it
  // shuts down when it holds no component, checked every 10 s. The probe
  // runs 32 s with its component active and its ORB running; near the end
  // the component still executes, and answers a call from outside.
  TEST(HostlessComponent, RunsForAsLongAsTheProgramRunsIt)
  {
    testkit::TempDir dir;
    dir.write("rtc.conf", "naming.enable: NO\n"
                          "corba.endpoints: 127.0.0.1:\n");
    testkit::ChildProcess probe({HOSTLESS_PROBE_PATH, "long-run", dir.path()});
    // 32 s of running is what is tested; the rest is the usual start-up.
    ASSERT_TRUE(probe.waitForOutput("\nask now\n", std::chrono::seconds(32) +
                                                     testkit::scaled(std::chrono::seconds(30))))
      << probe.output();
    const std::string out = "\n" + probe.output();
    for (const char* line :
         {"orb still runs: yes", "manager still runs: yes", "executes at the end: yes"})
      {
        EXPECT_NE(out.find("\n" + std::string(line) + "\n"), std::string::npos) << line << out;
      }

    const std::string ior = lineAfter(out, "ior: ");
    ASSERT_FALSE(ior.empty()) << out;
    CORBA::Object_var obj = testkit::orb()->string_to_object(ior.c_str());
    RTC::RTObject_var comp = RTC::RTObject::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(comp));
    RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    EXPECT_EQ(owned[0]->get_component_state(comp.in()), RTC::ACTIVE_STATE);
    EXPECT_TRUE(owned[0]->is_running());

    dir.write("asked", "");
    EXPECT_TRUE(probe.exitsCleanly()) << probe.output();
  }
}
