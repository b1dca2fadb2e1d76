// Start-up and ordered shutdown of a manager process, however the shutdown
// is asked for: the steps run once, on one thread, and the process ends
// with status 0 without hanging.

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe_run.h"

namespace
{
  struct ShutdownCase
  {
    const char* name;
    const char* scenario;
    std::vector<std::string> options;
    int interrupts;     // SIGINTs sent once the probe is ready
    const char* before; // a record that comes before the shutdown, or null
  };

  TEST(ManagerShutdown, RunsOnceInOrderAndEnds)
  {
    const std::vector<ShutdownCase> cases = {
      {"blocking run, interrupt", "block", {}, 1, nullptr},
      {"runner thread, interrupt", "thread", {}, 1, "Manager::runManager(): non-blocking mode"},
      {"ORB never run, interrupt", "idle", {}, 1, nullptr},
      {"two interrupts", "block", {}, 2, nullptr},
      {"no timer, interrupt", "thread", {"-o", "timer.enable:NO"}, 1, nullptr},
      {"blocking run, terminate from another thread", "block-terminate", {}, 0, nullptr},
      {"runner thread, terminate twice", "thread-terminate", {}, 0, nullptr},
      {"shutdown on the creating thread, then run again", "shutdown", {}, 0, nullptr},
      {"automatic shutdown with no component",
       "block",
       {"-o", "manager.shutdown_auto:YES", "-o", "manager.auto_shutdown_duration:0.2"},
       0,
       "Manager::shutdownOnNoRtcs()"},
    };
    // The steps, in order, each exactly once.
    const std::vector<std::string> steps = {
      "Manager::shutdown()",        "Manager::shutdownComponents()", "Manager::shutdownORB()",
      "Manager::shutdownManager()", "Manager::shutdownLogger()",
    };
    for (const ShutdownCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        probe::ProbeRun run(c.scenario, c.options);
        ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
        for (int i = 0; i < c.interrupts; ++i)
          {
            run.child().signal(SIGINT);
          }
        ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
        EXPECT_NE(run.child().output().find("probe: returned"), std::string::npos)
          << run.child().output();

        const std::string log = run.log();
        if (c.before != nullptr)
          {
            EXPECT_LT(log.find(c.before), log.find("Manager::shutdown()")) << log;
          }
        std::string::size_type last = 0;
        for (const std::string& step : steps)
          {
            EXPECT_EQ(probe::occurrences(log, step), 1) << step << "\n" << log;
            const std::string::size_type at = log.find(step);
            EXPECT_GT(at, last) << step << " out of order\n" << log;
            last = at;
          }
        // Nothing reaches the file once it is closed, and no record is cut
        // by the close: after the logger's own trace come at most the
        // whole records of a thread that waits for the end meanwhile.
        const std::string end = "Manager::shutdownLogger()\n";
        const std::string::size_type closing = log.find(end);
        ASSERT_NE(closing, std::string::npos) << log;
        std::istringstream after(log.substr(closing + end.size()));
        for (std::string line; std::getline(after, line);)
          {
            EXPECT_NE(line.find("Manager::wait()"), std::string::npos) << line << "\n" << log;
          }
        EXPECT_EQ(log.back(), '\n') << log;
      }
  }

  TEST(ManagerShutdown, InstanceBeforeInitIgnoresTheCommandLine)
  {
    // The options set TRACE and a log file of their own; the manager made
    // by instance has neither and logs to its default file in the working
    // directory at INFO.
    // Its settings come from ./rtc.conf in the working directory.
    probe::ProbeRun run("instance-first", {"-o", "logger.file_name:elsewhere.log"},
                        [](const std::string& dir) {
                          std::ofstream(dir + "/rtc.conf")
                            << "corba.endpoints: 127.0.0.1:\n"
                            << "corba.args: -ORBclientCallTimeOutPeriod 10000\n"
                            << "naming.enable: NO\n"
                            << "manager.shutdown_auto: NO\n";
                          return std::vector<std::string>{};
                        });
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
    const std::string log = run.log();
    EXPECT_NE(log.find("Manager starting."), std::string::npos) << log;
    EXPECT_EQ(log.find("Manager::shutdown()"), std::string::npos) << log;
    EXPECT_EQ(testkit::readFile(run.dir().file("elsewhere.log")), "");
  }

  // The layers below the manager reach it only through what it registers
  // while it runs: in a process with none, asking for the ORB access or the
  // log source makes none, and once its shutdown is over they no longer
  // reach it. A logger made by name is the exception the manager keeps: it
  // brings the manager up, and after the shutdown still writes into the
  // manager's buffer.
  TEST(ManagerShutdown, TheProcessProvidersAreTheManagersOnlyWhileItRuns)
  {
    {
      probe::ProbeRun run("no-manager", {});
      ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
      const std::string out = run.child().output();
      EXPECT_NE(out.find("manager: none"), std::string::npos) << out;
      EXPECT_NE(out.find("no ORB: yes"), std::string::npos) << out;
      EXPECT_NE(out.find("silent: yes"), std::string::npos) << out;
      EXPECT_NE(out.find("after a logger by name: the manager's"), std::string::npos) << out;
    }
    probe::ProbeRun run("providers", {});
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
    const std::string out = run.child().output();
    EXPECT_NE(out.find("providers while running: manager"), std::string::npos) << out;
    EXPECT_NE(out.find("providers after shutdown: none"), std::string::npos) << out;
    EXPECT_NE(out.find("a late logger by name writes to the manager: yes"), std::string::npos)
      << out;
  }
}
