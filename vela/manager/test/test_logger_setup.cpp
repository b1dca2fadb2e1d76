// Logging set-up of a manager process: the targets of "logger.file_name",
// the start banner and its level, the manager's date format against the
// default of other loggers, and a file that cannot be opened.

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "probe_run.h"

namespace
{
  const std::vector<std::string> kBanner = {
    "1.1.2",
    "Vela component framework",
    "  runtime library Corbel112, portability library plinth112",
    "  on omniORB",
    "Manager starting.",
    "Starting local logging.",
  };

  // The messages of the records in a log text, in order (what follows the
  // colour reset that ends each header).
  std::vector<std::string> messages(const std::string& log)
  {
    std::vector<std::string> out;
    std::string::size_type pos = 0;
    while (pos < log.size())
      {
        std::string::size_type end = log.find('\n', pos);
        if (end == std::string::npos)
          {
            end = log.size();
          }
        const std::string line = log.substr(pos, end - pos);
        const std::string::size_type reset = line.find("\x1b[0m", 4);
        out.push_back(reset == std::string::npos ? line : line.substr(reset + 4));
        pos = end + 1;
      }
    return out;
  }

  bool exists(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // Starts the probe, lets it set up, stops it, and checks it ended well.
  void runToEnd(probe::ProbeRun& run, const char* scenario = "idle")
  {
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << scenario << run.child().output();
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
  }

  TEST(LoggerSetup, BannerStartsTheLogInTheManagersFormat)
  {
    probe::ProbeRun run("idle", {"-o", "logger.log_level:INFO"});
    runToEnd(run);
    const std::string log = run.log();
    const std::vector<std::string> records = messages(log);
    ASSERT_GE(records.size(), kBanner.size()) << log;
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + kBanner.size()), kBanner);
    // One whole line: blue escape, UTC date in the default format, label,
    // name, reset, message.
    EXPECT_TRUE(std::regex_search(
      log, std::regex("\n\\x1b\\[0m\\x1b\\[34m[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:"
                      "[0-9]{2}\\.[0-9]{3} INFO: manager: \\x1b\\[0mManager starting\\.\n")))
      << log;
    // INFO hides the traces.
    EXPECT_EQ(log.find("Manager::shutdown()"), std::string::npos) << log;
  }

  TEST(LoggerSetup, TargetsOfTheFileNameList)
  {
    struct Case
    {
      const char* name;
      std::string fileName;                // value of logger.file_name; @ is the work dir
      std::vector<std::string> withBanner; // files (relative to the work dir) holding the banner
      std::vector<std::string> missing;    // files that must not exist
      bool bannerOnStdout;
      std::string stderrText; // expected on standard error, "" for nothing
      std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
      {"a file and standard output", "@/a.log, stdout", {"a.log"}, {}, true, "", {}},
      {"STDOUT alone", "STDOUT", {}, {}, true, "", {}},
      {"Stdout is a file name", "Stdout", {"Stdout"}, {}, false, "", {}},
      {"a file that cannot be opened",
       "@/nodir/x.log,@/b.log",
       {"b.log"},
       {"nodir"},
       false,
       "Error: cannot open logfile: @/nodir/x.log\n",
       {}},
      {"empty items are skipped", " , @/c.log,,", {"c.log"}, {}, false, "", {}},
      {"logging off", "@/d.log", {}, {"d.log"}, false, "", {"-o", "logger.enable:no"}},
      {"an unknown switch word counts as on",
       "@/e.log",
       {"e.log"},
       {},
       false,
       "",
       {"-o", "logger.enable:maybe"}},
      {"ERROR hides the banner",
       "@/f.log, stdout",
       {},
       {},
       false,
       "",
       {"-o", "logger.log_level:ERROR"}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        // "@" stands for the run's working directory, known only once the
        // run makes it.
        auto expand = [](std::string text, const std::string& dir) {
          for (std::string::size_type at; (at = text.find('@')) != std::string::npos;)
            {
              text.replace(at, 1, dir);
            }
          return text;
        };
        options.insert(options.begin(), {"-o", "logger.log_level:INFO"});
        probe::ProbeRun run("idle", options, [&](const std::string& dir) {
          return std::vector<std::string>{"-o", "logger.file_name:" + expand(c.fileName, dir)};
        });
        runToEnd(run);
        const std::string dir = run.dir().path();
        for (const std::string& file : c.withBanner)
          {
            const std::vector<std::string> records = messages(testkit::readFile(dir + "/" + file));
            ASSERT_GE(records.size(), kBanner.size()) << file;
            EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + kBanner.size()),
                      kBanner)
              << file;
          }
        for (const std::string& file : c.missing)
          {
            EXPECT_FALSE(exists(dir + "/" + file)) << file;
          }
        const std::string output = run.child().output();
        EXPECT_EQ(output.find(" INFO: manager: \x1b[0mManager starting.\n") != std::string::npos,
                  c.bannerOnStdout)
          << output;
        if (!c.stderrText.empty())
          {
            EXPECT_NE(output.find(expand(c.stderrText, dir)), std::string::npos) << output;
          }
      }
  }

  TEST(LoggerSetup, OnlyTheManagersLoggerTakesTheDateFormat)
  {
    probe::ProbeRun run("logger", {"-o", "logger.log_level:INFO", "-o", "logger.date_format:[%Y]"});
    runToEnd(run, "logger");
    const std::string log = run.log();
    // The probe's logger: the configured level and the default format.
    for (int level = 1; level <= 4; ++level)
      {
        const std::string text = "record of level " + std::to_string(level) + "\n";
        EXPECT_TRUE(std::regex_search(
          log, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                          "[A-Z]+: probe\\.logger: \\x1b\\[0m" +
                          text)))
          << text << log;
      }
    EXPECT_EQ(log.find("record of level 5"), std::string::npos) << log;
    // The manager's own records use the configured format.
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[[0-9]{4}\\] [A-Z]+: manager: "))) << log;
  }

  TEST(LoggerSetup, StreamLockSwitch)
  {
    struct Case
    {
      std::vector<std::string> options;
      const char* expected;
    };
    const std::vector<Case> cases = {
      {{"-o", "logger.stream_lock:enable"}, "lock: on"},
      {{"-o", "logger.stream_lock:ENABLE"}, "lock: on"},
      {{"-o", "logger.stream_lock:Enable"}, "lock: on"},
      {{"-o", "logger.stream_lock:disable"}, "lock: off"},
      {{"-o", "logger.stream_lock:DISABLE"}, "lock: off"},
      {{"-o", "logger.stream_lock:NO"}, "lock: off"},
      {{"-o", "logger.stream_lock:"}, "lock: off"},
      {{}, "lock: off"},
      // Logging off leaves the lock as the library starts it: on.
      {{"-o", "logger.enable:NO"}, "lock: on"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.expected + std::string(" with ") +
                     (c.options.empty() ? "defaults" : c.options.back()));
        probe::ProbeRun run("lock", c.options);
        runToEnd(run, "lock");
        EXPECT_NE(run.child().output().find(std::string(c.expected) + "\n"), std::string::npos)
          << run.child().output();
      }
  }
}
