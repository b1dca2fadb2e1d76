// The run command on this build tree (VELA_BUILD_DIR: no package check, no
// build): it reports a name server and a manager that answer, and stops
// both on Ctrl-C, keeping the manager's log and saying where it is; when
// either does not come up it shows that program's last lines and exits with
// status 1, never claiming to run. A camera that cannot be opened is named
// as such, never claimed as a running demo. The run and test commands build
// (and test) with as many jobs as VELA_JOBS asks, one per core without it.

#include <testkit/ChildProcess.h>
#include <testkit/NameServer.h>
#include <testkit/Network.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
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

  // Two ports nothing listens at.
  std::pair<int, int> twoFreePorts()
  {
    const int nsPort = testkit::freePort();
    int managerPort = testkit::freePort();
    while (managerPort == nsPort)
      {
        managerPort = testkit::freePort();
      }
    return {nsPort, managerPort};
  }

  // The rest of the line of text that starts at the first "prefix".
  std::string after(const std::string& text, const std::string& prefix)
  {
    const std::string::size_type at = text.find(prefix);
    if (at == std::string::npos)
      {
        return "";
      }
    const std::string::size_type from = at + prefix.size();
    return text.substr(from, text.find('\n', from) - from);
  }

  TEST(RunScript, ComesUpListsItsComponentAndStopsOnCtrlC)
  {
    const auto [nsPort, managerPort] = twoFreePorts();
    // Its folder in one of the test's, which goes with the test.
    testkit::TempDir tmp;
    ChildProcess run({RUN_SCRIPT},
                     {"VELA_BUILD_DIR=" BUILD_DIR, "VELA_NS_PORT=" + std::to_string(nsPort),
                      "VELA_MANAGER_PORT=" + std::to_string(managerPort), "TMPDIR=" + tmp.path()});
    ASSERT_TRUE(
      run.waitForOutput("Running; Ctrl-C stops", testkit::scaled(std::chrono::seconds(40))))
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
    // The manager's log stays, and it says where.
    const std::string log = after(run.output(), "The manager's log: ");
    ASSERT_EQ(log.rfind(tmp.path() + "/", 0), 0u) << run.output();
    const std::string logFile = log.substr(0, log.find(' '));
    EXPECT_NE(testkit::readFile(logFile), "") << logFile;
  }

  // With the machine's cameras asked for and none there, the demo is not
  // claimed to run and no picture is saved: the run command says that the
  // camera could not be opened, and the rest runs on.
  TEST(RunScript, SaysSoWhenTheCameraCannotBeOpened)
  {
    struct stat info;
    if (::stat(BUILD_DIR "/examples/camera/FrameTap.so", &info) != 0)
      {
        GTEST_SKIP() << "the build has no camera samples";
      }
    if (::stat("/dev/video0", &info) == 0)
      {
        GTEST_SKIP() << "this machine has a camera (/dev/video0)";
      }
    const auto [nsPort, managerPort] = twoFreePorts();
    testkit::TempDir tmp;
    ChildProcess run({RUN_SCRIPT},
                     {"VELA_BUILD_DIR=" BUILD_DIR, "VELA_NS_PORT=" + std::to_string(nsPort),
                      "VELA_MANAGER_PORT=" + std::to_string(managerPort), "TMPDIR=" + tmp.path(),
                      "VELA_CAMERA=v4l2"});
    ASSERT_TRUE(
      run.waitForOutput("Running; Ctrl-C stops", testkit::scaled(std::chrono::seconds(40))))
      << run.output();
    const std::string output = run.output();
    if (output.find("no camera demo") == std::string::npos)
      {
        EXPECT_NE(output.find("Camera demo not running: the camera could not be opened "
                              "(\"Video capture device does not exist.\")"),
                  std::string::npos)
          << output;
        EXPECT_EQ(output.find("Camera demo: "), std::string::npos) << output;
        EXPECT_EQ(output.find("the window's picture"), std::string::npos) << output;
      }
    EXPECT_NE(output.find("DataReader0 received 10 values, last "), std::string::npos) << output;
    run.signal(SIGINT);
    EXPECT_EQ(exitStatus(run), 0) << run.output();
  }

  // Both commands, copied beside stand-ins for what they call (the package
  // script, the format check, the layer check, cmake and nproc, which says
  // 7): the cmake stand-in notes its command lines and fails the first
  // build, which ends the command.
  TEST(ScriptJobs, BuildWithTheJobsAskedForAndOnePerCoreWithout)
  {
    testkit::TempDir dir;
    const auto program = [&](const std::string& name, const std::string& text) {
      const std::string path = dir.write(name, text);
      ::chmod(path.c_str(), 0755);
    };
    ::mkdir(dir.file("scripts").c_str(), 0755);
    ::mkdir(dir.file("bin").c_str(), 0755);
    program("scripts/run.sh", testkit::readFile(RUN_SCRIPT));
    program("scripts/test.sh", testkit::readFile(TEST_SCRIPT));
    program("scripts/deps.sh", "#!/bin/sh\nexit 0\n");
    program("scripts/format.sh", "#!/bin/sh\nexit 0\n");
    program("scripts/check_layers.py", "");
    program("bin/nproc", "#!/bin/sh\necho 7\n");
    program("bin/cmake", "#!/bin/sh\necho \"$*\" >>\"" + dir.file("cmake.calls") +
                           "\"\ncase \"$1\" in --build) exit 9;; esac\n");
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";

    struct Case
    {
      const char* script;
      const char* jobs;  // VELA_JOBS, or null for none
      std::string build; // the build's command line, or empty when refused
    };
    const Case cases[] = {
      {"run.sh", nullptr, "--build build -j 7 --target demo"},
      {"run.sh", "2", "--build build -j 2 --target demo"},
      {"run.sh", "0", ""},
      {"run.sh", "four", ""},
      {"test.sh", nullptr, "--build build -j 7"},
      {"test.sh", "3", "--build build -j 3"},
      {"test.sh", "-1", ""},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(std::string(c.script) + " VELA_JOBS=" + (c.jobs ? c.jobs : "(none)"));
        ::unlink(dir.file("cmake.calls").c_str());
        std::vector<std::string> env = {"PATH=" + dir.file("bin") + ":" + path,
                                        "VELA_BUILD_DIR=", "TMPDIR=" + dir.path()};
        // Without a value of its own the command sees none from the
        // environment the tests run in either (VELA_JOBS=8 ./scripts/test.sh).
        env.push_back(std::string("VELA_JOBS=") + (c.jobs ? c.jobs : ""));
        ChildProcess run({dir.file("scripts/") + c.script}, env);
        const std::optional<int> status = run.wait(testkit::scaled(std::chrono::seconds(40)));
        ASSERT_TRUE(status && WIFEXITED(*status)) << run.output();
        const std::string calls = testkit::readFile(dir.file("cmake.calls"));
        std::istringstream lines(calls);
        std::vector<std::string> builds;
        for (std::string line; std::getline(lines, line);)
          {
            if (line.rfind("--build", 0) == 0)
              {
                builds.push_back(line);
              }
          }
        if (c.build.empty())
          {
            EXPECT_EQ(WEXITSTATUS(*status), 1) << run.output();
            EXPECT_NE(run.output().find("VELA_JOBS must be a whole number above 0, not \"" +
                                        std::string(c.jobs) + "\""),
                      std::string::npos)
              << run.output();
            EXPECT_EQ(calls, "") << "nothing configured or built";
          }
        else
          {
            EXPECT_EQ(WEXITSTATUS(*status), 9) << run.output();
            EXPECT_EQ(builds, std::vector<std::string>{c.build}) << calls;
          }
      }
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
        // A compd that started leaves its output in the folder of the run
        // command, which is one of the test's.
        testkit::TempDir tmp;
        std::vector<std::string> env = c.env;
        env.push_back("TMPDIR=" + tmp.path());
        ChildProcess run({RUN_SCRIPT}, env);
        EXPECT_EQ(exitStatus(run), 1) << run.output();
        for (const std::string& text : c.says)
          {
            EXPECT_NE(run.output().find(text), std::string::npos) << run.output();
          }
        EXPECT_EQ(run.output().find("Running"), std::string::npos) << run.output();
      }
  }
}
