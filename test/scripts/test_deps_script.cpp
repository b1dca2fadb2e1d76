// The package script when packages are missing, with stand-ins for dpkg-query
// (nothing installed), sudo and apt-get in PATH: it waits while another
// package manager holds the lock and goes on once it is free; any other
// apt-get failure ends it at once with apt-get's words.

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
  void program(const testkit::TempDir& dir, const std::string& name, const std::string& body)
  {
    const std::string path = dir.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  TEST(DepsScript, WaitsForThePackageLockAndFailsOnOtherErrors)
  {
    struct Case
    {
      const char* what;
      std::string firstUpdate; // what apt-get update says the first time
      int status;
      std::vector<std::string> says;
      std::string calls; // the apt-get calls, one line each
    };
    const std::string lock =
      "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4711 (apt-get)";
    const std::vector<Case> cases = {
      {"lock held once",
       lock,
       0,
       {"Waiting for another package manager to release its lock..."},
       "update\nupdate\ninstall\n"},
      {"another failure",
       "E: The repository is not signed.",
       1,
       {"E: The repository is not signed."},
       "update\n"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        const std::string calls = dir.file("calls");
        const std::string failed = dir.file("failed-once");
        program(dir, "dpkg-query", "exit 1\n");
        program(dir, "sudo", "exec \"$@\"\n");
        // apt-get -o DPkg::Lock::Timeout=N <command> ...
        program(dir, "apt-get",
                "echo \"$3\" >> '" + calls +
                  "'\n"
                  "if [ \"$3\" = update ] && [ ! -e '" +
                  failed +
                  "' ]; then\n"
                  "  touch '" +
                  failed + "'; echo '" + c.firstUpdate +
                  "' >&2; exit 100\n"
                  "fi\n");
        const char* path = std::getenv("PATH");
        testkit::ChildProcess deps({PROJECT_DIR "/scripts/deps.sh"},
                                   {"PATH=" + dir.path() + ":" + (path != nullptr ? path : "")});
        const std::optional<int> status = deps.wait(testkit::scaled(std::chrono::seconds(30)));
        ASSERT_TRUE(status && WIFEXITED(*status)) << deps.output();
        EXPECT_EQ(WEXITSTATUS(*status), c.status) << deps.output();
        for (const std::string& text : c.says)
          {
            EXPECT_NE(deps.output().find(text), std::string::npos) << deps.output();
          }
        EXPECT_EQ(testkit::readFile(calls), c.calls);
      }
  }
}
