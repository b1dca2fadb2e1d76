// The logger: level names and filtering, the header of each level, and the
// date with milliseconds and microseconds, written into a log buffer whose
// one target the test reads; and the sink that hands records on as lines.

#include <vela/Logger.h>
#include <vela/detail/LogRecordSink.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  // Takes over the constructors and makes getDate public, so that a test can look at the date
  // alone, without a record around it.
  class TestLogger : public RTC::Logger
  {
  public:
    using RTC::Logger::getDate;
    using RTC::Logger::Logger;
  };

  class LoggerTest : public ::testing::Test
  {
  protected:
    LoggerTest() { m_buffer.addStream(&m_target, false); }

    // What reached the target so far, taken out of it.
    std::string take()
    {
      // Emptying the target makes each call return just what was written since the last one, so
      // cases in a loop do not see each other's records.
      std::string text = m_target.str();
      m_target.str("");
      return text;
    }

    // Declared before the buffer because members are destroyed in reverse order: the buffer holds
    // a pointer to the target and must go first.
    std::stringbuf m_target;
    plinth::log_streambuf<char> m_buffer;
  };

  TEST_F(LoggerTest, HeaderOfEveryLevel)
  {
    struct Level
    {
      int level;
      const char* colour;
      const char* label;
    };
    // The label is not always the level's name: WARN is printed as WARNING. The test of level
    // names below relies on setLevel knowing only the former.
    const std::vector<Level> levels = {
      {RTC::Logger::FATAL, "\x1b[0m\x1b[31m", " FATAL: "},
      {RTC::Logger::ERROR, "\x1b[0m\x1b[35m", " ERROR: "},
      {RTC::Logger::WARN, "\x1b[0m\x1b[33m", " WARNING: "},
      {RTC::Logger::INFO, "\x1b[0m\x1b[34m", " INFO: "},
      {RTC::Logger::DEBUG, "\x1b[0m\x1b[32m", " DEBUG: "},
      {RTC::Logger::TRACE, "\x1b[0m\x1b[36m", " TRACE: "},
      {RTC::Logger::VERBOSE, "\x1b[0m\x1b[39m", " VERBOSE: "},
      {RTC::Logger::PARANOID, "\x1b[0m\x1b[37m", " PARANOID: "},
    };
    TestLogger logger(&m_buffer);
    logger.setName("comp0");
    // A format without any conversion gives a constant date, so the whole line can be compared
    // exactly.
    logger.setDateFormat("DATE");
    ASSERT_TRUE(logger.setLevel("PARANOID"));
    for (const Level& l : levels)
      {
        RTC_LOG(logger, l.level, "value %d of %s", 42, "x");
        EXPECT_EQ(take(),
                  std::string(l.colour) + "DATE" + l.label + "comp0: \x1b[0mvalue 42 of x\n")
          << l.label;
      }
    // SILENT has the reset alone.
    logger.level(RTC::Logger::SILENT) << "s" << std::endl;
    EXPECT_EQ(take(), "\x1b[0mDATE SILENT: comp0: \x1b[0ms\n");
  }

  TEST_F(LoggerTest, LevelNamesSelectWhatIsWritten)
  {
    struct Case
    {
      const char* name;
      int highestWritten; // 0: nothing is written
    };
    // Names are matched exactly. "info" in lower case and the label "WARNING" select nothing, and
    // neither does the empty name, yet setLevel returns true for these too; a caller cannot tell
    // from the result that logging is now off.
    const std::vector<Case> cases = {
      {"INFO", RTC::Logger::INFO},
      {"WARN", RTC::Logger::WARN},
      {"PARANOID", RTC::Logger::PARANOID},
      {"FATAL", RTC::Logger::FATAL},
      {"info", 0},
      {"WARNING", 0},
      {"", 0},
      {"SILENT", 0},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        TestLogger logger(&m_buffer);
        EXPECT_TRUE(logger.setLevel(c.name));
        for (int level = RTC::Logger::FATAL; level <= RTC::Logger::PARANOID; ++level)
          {
            RTC_LOG(logger, level, "L%d", level);
          }
        std::string expected;
        // Levels are numbered from FATAL upwards, so all those up to the chosen one are expected.
        // With 0 the loop does not run and the expected text stays empty.
        for (int level = RTC::Logger::FATAL; level <= c.highestWritten; ++level)
          {
            expected += "L" + std::to_string(level) + "\n";
          }
        std::string written;
        std::istringstream lines(take());
        for (std::string line; std::getline(lines, line);)
          {
            // The last reset sequence, four characters long, ends the header. What follows is the
            // message, so this test does not depend on date or colours.
            written += line.substr(line.rfind("\x1b[0m") + 4) + "\n";
          }
        EXPECT_EQ(written, expected);
      }
  }

  TEST_F(LoggerTest, LoggerOnABufferIsUnknownAndSilent)
  {
    TestLogger logger(&m_buffer);
    RTC_LOG(logger, RTC::Logger::FATAL, "dropped");
    EXPECT_EQ(take(), "");
    // Unlike an unknown name, a number outside the range is reported with false.
    EXPECT_FALSE(logger.setLevel(9));
    EXPECT_FALSE(logger.setLevel(-1));
    EXPECT_TRUE(logger.setLevel(RTC::Logger::ERROR));
    RTC_LOG(logger, RTC::Logger::ERROR, "kept");
    const std::string line = take();
    EXPECT_NE(line.find(" ERROR: unknown: \x1b[0mkept\n"), std::string::npos) << line;
    // The default date format: month, day, time with milliseconds.
    EXPECT_TRUE(
      std::regex_search(line, std::regex("^\\x1b\\[0m\\x1b\\[35m[A-Z][a-z]{2} [ 0-9][0-9] "
                                         "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ERROR: ")))
      << line;
  }

  TEST_F(LoggerTest, DateIsUtcWithMillisecondsAndMicroseconds)
  {
    TestLogger logger(&m_buffer);
    struct Case
    {
      const char* format;
      const char* pattern;
    };
    // The back-reference \1 demands that two %Q in one format give the same milliseconds. Literal
    // #m# and #u# stay as they are in a format without %Q and %q, but beside a %Q the #m# is
    // replaced as well: "#m#%Q" gives six digits.
    const std::vector<Case> cases = {
      {"%Z", "^GMT$"},
      {"%H:%M:%S.%Q.%q", "^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\.[0-9]{3}$"},
      {"%Q|%Q", "^([0-9]{3})\\|\\1$"},
      {"#m# #u#", "^#m# #u#$"},
      {"#m#%Q", "^[0-9]{3}[0-9]{3}$"},
      {"%q", "^[0-9]{3}$"},
    };
    for (const Case& c : cases)
      {
        logger.setDateFormat(c.format);
        const std::string date = logger.getDate();
        EXPECT_TRUE(std::regex_match(date, std::regex(c.pattern))) << c.format << " gave " << date;
      }
    // More than 255 characters: no date.
    logger.setDateFormat(std::string(300, 'x').c_str());
    EXPECT_EQ(logger.getDate(), "");
  }

  TEST_F(LoggerTest, RecordsOfOneLoggerNeverOverlapWithoutTheRecordLock)
  {
    TestLogger logger(&m_buffer);
    logger.setName("shared");
    ASSERT_TRUE(logger.setLevel("INFO"));
    // The lock is switched for the class, not for this logger. It is turned on again after the
    // join so that later tests find it as before.
    RTC::Logger::disableLock();
    const int threads = 4;
    const int records = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
      {
        // The thread number is captured by value because the loop variable changes while the
        // thread runs. The logger is captured by reference and outlives the threads, which are
        // joined below.
        writers.emplace_back([&logger, t] {
          for (int i = 0; i < records; ++i)
            {
              RTC_INFO(logger, "thread %d record %d", t, i);
            }
        });
      }
    // All writers must be done before take reads and clears the target, which has no protection of
    // its own.
    for (std::thread& w : writers)
      {
        w.join();
      }
    RTC::Logger::enableLock();

    // Every line is one whole record, and each thread's records arrive in
    // its order.
    std::vector<int> next(threads, 0);
    const std::regex line("\\x1b\\[0m\\x1b\\[34m[^\\x1b]* INFO: shared: \\x1b\\[0m"
                          "thread ([0-9]+) record ([0-9]+)");
    std::istringstream lines(take());
    for (std::string text; std::getline(lines, text);)
      {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        const int t = std::stoi(m[1]);
        ASSERT_LT(t, threads);
        // Each thread's counter must match the record number exactly, so a lost, doubled or
        // swapped record shows up here. The final comparison adds that every thread reached 200,
        // which a loss at the end would prevent.
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << text;
      }
    EXPECT_EQ(next, std::vector<int>(threads, records));
  }
}

namespace
{
  // A sink hands on the first line of each record at or above its level,
  // plain, whatever the date format; other lines and records are dropped.
  TEST(LogRecordSink, PassesTheFirstLineOfRecordsUpToItsLevel)
  {
    std::vector<std::pair<std::string, std::string>> got;
    RTC::LogRecordSink sink(RTC::Logger::ERROR,
                            [&got](const std::string& line, const std::string& message) {
                              got.emplace_back(line, message);
                            });
    plinth::log_streambuf<char> buffer;
    buffer.addStream(&sink, false);
    RTC::Logger logger(&buffer);
    logger.setName("comp0");
    // The logger lets everything through, so whatever is missing from the result was dropped by
    // the sink.
    logger.setLevel("PARANOID");
    logger.setDateFormat("%Y ERROR: %H"); // a label's text inside the date

    RTC_ERROR(logger, "Factory not found: %s", "Helo");
    RTC_WARN(logger, "only a warning");
    RTC_INFO(logger, "two\nlines ERROR: not a record");
    RTC_FATAL(logger, "gone");
    RTC_DEBUG_STR(logger, std::string("ERROR: inside a value\n"));

    // The texts meant to mislead the sink are the date containing " ERROR: ", the second line of
    // the INFO record and the DEBUG value that begins with "ERROR: ". None may turn up here. The
    // first string starts at the level, without date or colour codes; the second is the message
    // alone.
    const std::vector<std::pair<std::string, std::string>> expected = {
      {"ERROR: comp0: Factory not found: Helo", "Factory not found: Helo"},
      {"FATAL: comp0: gone", "gone"},
    };
    EXPECT_EQ(got, expected);
  }
}
