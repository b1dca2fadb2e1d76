// The run command on this build tree (VELA_BUILD_DIR: no package check, no
// build): it reports a name server and a manager that answer, and stops
// both on Ctrl-C; when either does not come up it shows that program's last
// lines and exits with status 1, never claiming to run.

#include <testkit/ChildProcess.h>
#include <testkit/NameServer.h>
#include <testkit/Network.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
  using testkit::ChildProcess;

  int exitStatus(ChildProcess& run)
  {
    const std::optional<int> status = run.wait(testkit::scaled(std::chrono::seconds(40)));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  // A program in dir that prints text and fails, as a program that cannot
  // start does.
  std::string failingProgram(const testkit::TempDir& dir, const std::string& name,
                             const std::string& text)
  {
    const std::string path = dir.write(name, "#!/bin/sh\necho '" + text + "'\nexit 3\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  TEST(RunScript, ComesUpListsItsComponentAndStopsOnCtrlC)
  {
    const int nsPort = testkit::freePort();
    int managerPort = testkit::freePort();
    while (managerPort == nsPort)
      {
        managerPort = testkit::freePort();
      }
    ChildProcess run({RUN_SCRIPT},
                     {"VELA_BUILD_DIR=" BUILD_DIR, "VELA_NS_PORT=" + std::to_string(nsPort),
                      "VELA_MANAGER_PORT=" + std::to_string(managerPort)});
    ASSERT_TRUE(run.waitForOutput("Running; Ctrl-C stops", std::chrono::seconds(40)))
      << run.output();
    const std::string output = run.output();
    EXPECT_NE(output.find("compd: listening on 127.0.0.1:" + std::to_string(managerPort)),
              std::string::npos)
      << output;
    EXPECT_NE(output.find("TestComp0.rtc"), std::string::npos) << output;
    // The camera demo, where the build has the samples and a display can
    // be made: both components bound and the window's picture saved.
    if (output.find("Camera demo: ") != std::string::npos)
      {
        EXPECT_NE(output.find("FrameTap0.rtc"), std::string::npos) << output;
        EXPECT_NE(output.find("FrameShow0.rtc"), std::string::npos) << output;
        EXPECT_NE(output.find("Camera demo: FrameTap0.out -> FrameShow0.in"), std::string::npos)
          << output;
      }
    // The two data components exchange values.
    EXPECT_NE(output.find("DataReader0 received 10 values, last "), std::string::npos) << output;

    run.signal(SIGINT);
    EXPECT_EQ(exitStatus(run), 0) << run.output();
    EXPECT_FALSE(testkit::portOpen(nsPort));
    EXPECT_FALSE(testkit::portOpen(managerPort));
  }

  TEST(RunScript, FailsAndShowsWhyWhenAProgramDoesNotComeUp)
  {
    testkit::NameServer busy;
    ASSERT_TRUE(busy.start()) << busy.log();
    const std::string busyPort = std::to_string(busy.port());
    testkit::TempDir dir;
    // A build tree whose compd ends at once, and an omniNames that does.
    failingProgram(dir, "omniNames", "omniNames: cannot bind");
    ::mkdir(dir.file("build").c_str(), 0755);
    ::mkdir(dir.file("build/tools").c_str(), 0755);
    ::mkdir(dir.file("build/tools/compd").c_str(), 0755);
    failingProgram(dir, "build/tools/compd/compd", "compd: cannot start");
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

    struct Case
    {
      const char* what;
      std::vector<std::string> env;
      std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
      {"name server port in use",
       {"VELA_BUILD_DIR=" BUILD_DIR, "VELA_NS_PORT=" + busyPort},
       {"Port " + busyPort + " on 127.0.0.1 is in use"}},
      {"manager port in use",
       {"VELA_BUILD_DIR=" BUILD_DIR, "VELA_MANAGER_PORT=" + busyPort},
       {"Port " + busyPort + " on 127.0.0.1 is in use"}},
      {"omniNames ends at once",
       {"VELA_BUILD_DIR=" BUILD_DIR, "PATH=" + dir.path() + ":" + path},
       {"omniNames did not start; its last lines:\nomniNames: cannot bind"}},
      {"compd ends at once",
       {"VELA_BUILD_DIR=" + dir.file("build")},
       {"compd did not start; its last lines:", "compd: cannot start"}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        ChildProcess run({RUN_SCRIPT}, c.env);
        EXPECT_EQ(exitStatus(run), 1) << run.output();
        for (const std::string& text : c.says)
          {
            EXPECT_NE(run.output().find(text), std::string::npos) << run.output();
          }
        EXPECT_EQ(run.output().find("Running"), std::string::npos) << run.output();
      }
  }
}
