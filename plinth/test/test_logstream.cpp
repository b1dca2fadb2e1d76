/*
 * Checks the log stream and the buffer beneath it, which passes text on to several target buffers.
 * A stream drops records of invalid levels and puts a header before the others; the buffer holds
 * single characters back until a string, a flush or a full area sends them to its targets. The
 * tests attach in-memory targets and look at what arrived and in which order. The switch of the
 * record lock is process-wide, so whoever turns it off here turns it on again.
 */
#include <plinth/Logstream.h>
#include <plinth/StringUtil.h>

#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  typedef plinth::log_streambuf<char> LogBuf;

  // A target that keeps what reaches it and, when given a journal, notes
  // each write and flush there, so that tests see the order across targets.
  class Target : public std::streambuf
  {
  public:
    // The journal is not owned and must outlive the target. Several targets may share one, which
    // is what makes their order visible.
    explicit Target(std::string name = "", std::vector<std::string>* journal = nullptr)
      : m_name(std::move(name)),
        m_journal(journal)
    {
    }

    std::string text;
    int flushes = 0;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
      text.append(s, static_cast<std::size_t>(n));
      note("write " + m_name + " " + std::string(s, static_cast<std::size_t>(n)));
      return n;
    }

    int_type overflow(int_type c) override
    {
      // This class sets up no put area, so single characters arrive here one by one. They are
      // handed to xsputn() to be kept and noted like any string. An end-of-file argument carries
      // no character and merely reports success.
      if (!traits_type::eq_int_type(c, traits_type::eof()))
        {
          char ch = traits_type::to_char_type(c);
          xsputn(&ch, 1);
        }
      return traits_type::not_eof(c);
    }

    int sync() override
    {
      ++flushes;
      note("flush " + m_name);
      return 0;
    }

  private:
    void note(const std::string& event)
    {
      if (m_journal != nullptr)
        {
          m_journal->push_back(event);
        }
    }

    std::string m_name;
    std::vector<std::string>* m_journal;
  };

  // A target that takes nothing and fails every flush.
  class BrokenTarget : public std::streambuf
  {
  protected:
    // Zero characters taken, end-of-file and -1 are how a stream buffer reports failure for
    // strings, single characters and flushes.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int_type overflow(int_type) override { return traits_type::eof(); }
    int sync() override { return -1; }
  };

  // A stream whose header is "[level] ", noting the levels it was asked for.
  class TestStream : public plinth::log_stream<char>
  {
  public:
    explicit TestStream(std::streambuf* buf, int lowest = 0, int highest = 8, int level = 4)
      : plinth::log_stream<char>(buf, lowest, highest, level)
    {
    }

    void header(int level) override
    {
      // Noted before anything is written, so a test can tell whether a record got a header at all.
      headers.push_back(level);
      *this << '[' << level << "] ";
    }

    std::vector<int> headers;
  };

  // Reaches the process-wide record lock.
  struct RecordLock : plinth::log_stream<char>
  {
    static plinth::Mutex& mutex() { return m_mutex; }
  };

  // Levels from -1 to 9 that the stream lets through.
  std::vector<int> validLevels(const TestStream& stream)
  {
    std::vector<int> valid;
    // Goes one step past both ends of the range 0 to 8 that the tests use, so a level let through
    // outside it would show.
    for (int level = -1; level <= 9; ++level)
      {
        if (stream.isValid(level))
          {
            valid.push_back(level);
          }
      }
    return valid;
  }

  // Runs through the alphabet and starts again after 26 letters: 28 letters from 'a' end in "zab".
  // With such text a lost, doubled or displaced character changes the result, which a run of one
  // letter could hide. Start with 'a' to stay within the letters.
  std::string letters(char first, std::size_t count)
  {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      {
        text.push_back(static_cast<char>(first + i % 26));
      }
    return text;
  }
}

TEST(LogStream, LevelsLetThroughFromTheLowestToTheCurrentLevel)
{
  LogBuf buf;
  TestStream stream(&buf, 0, 8, 4);
  ASSERT_EQ((std::vector<int>{0, 1, 2, 3, 4}), validLevels(stream));

  struct Case
  {
    int setTo;
    bool accepted;
    std::vector<int> valid; // afterwards
  };
  // The rows build on each other. The two refused values must leave the initial level 4 in force,
  // and the highest level, 8, is itself accepted. Going down to 0 still lets level 0 through, as
  // the lowest level stays valid.
  const Case cases[] = {
    {9, false, {0, 1, 2, 3, 4}},
    {-1, false, {0, 1, 2, 3, 4}},
    {8, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {0, true, {0}},
    {5, true, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.setTo);
      EXPECT_EQ(c.accepted, stream.setLevel(c.setTo));
      EXPECT_EQ(c.valid, validLevels(stream));
    }
}

TEST(LogStream, ConstructorRefusesALowestLevelNotBelowTheHighest)
{
  struct Case
  {
    int lowest, highest, level;
    bool throws;
  };
  // Equal bounds are refused as well, so the smallest range that is accepted spans two levels,
  // such as 0 to 1.
  const Case cases[] = {
    {8, 0, 0, true},
    {3, 3, 3, true},
    {0, 1, 0, false},
    {0, 8, 12, false}, // the initial level is not checked
  };
  LogBuf buf;
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.lowest << ".." << c.highest);
      if (c.throws)
        {
          EXPECT_THROW(TestStream(&buf, c.lowest, c.highest, c.level), std::bad_alloc);
        }
      else
        {
          EXPECT_NO_THROW(TestStream(&buf, c.lowest, c.highest, c.level));
        }
    }
}

TEST(LogStream, RecordsOfInvalidLevelsVanishWithoutHeader)
{
  Target target;
  LogBuf buf;
  buf.addStream(&target, false);
  TestStream stream(&buf, 0, 8, 4);

  // One level below the lowest, one just above the current level 4, and the highest, which is in
  // range but not enabled.
  for (int level : {-1, 5, 8})
    {
      stream.lock();
      stream.level(level) << "hidden " << level << std::endl;
      stream.unlock();
    }
  EXPECT_TRUE(stream.headers.empty());
  EXPECT_EQ("", target.text);
  // Even the flush made by std::endl must not reach the target when the level is invalid.
  EXPECT_EQ(0, target.flushes);

  // A message formatted with sprintf is cut at 1023 characters.
  const std::string longText(2000, 'x');
  stream.lock();
  // The format yields 2001 characters, so the cut removes 977 letters and the "!". The newline is
  // written after formatting and therefore survives.
  stream.level(2) << plinth::sprintf("%s!", longText.c_str()) << std::endl;
  stream.unlock();
  EXPECT_EQ(std::vector<int>{2}, stream.headers);
  EXPECT_EQ("[2] " + std::string(1023, 'x') + "\n", target.text);
  EXPECT_TRUE(stream.good());
}

TEST(LogStream, EachRecordReachesEveryTargetInTheOrderOfAddition)
{
  std::vector<std::string> journal;
  Target first("first", &journal);
  Target second("second", &journal);
  LogBuf buf;
  buf.addStream(&first, true);
  buf.addStream(nullptr, false); // ignored
  buf.addStream(&second, false);
  TestStream stream(&buf);

  stream.lock();
  stream.level(3) << "answer " << 42 << '.' << std::endl;
  stream.unlock();

  EXPECT_EQ("[3] answer 42.\n", first.text);
  EXPECT_EQ(first.text, second.text);
  EXPECT_EQ(1, first.flushes);
  EXPECT_EQ(1, second.flushes);
  // Both targets see the same writes and flushes, the second never ahead
  // of the first.
  std::vector<std::string> ofFirst, ofSecond;
  // Takes the target's name out of each event so that both lists can be compared: "write first 42"
  // and "write second 42" both become "write 42". The erased lengths, 6 and 7, include the space
  // before the name. At each event of the second target, the first must already have at least as
  // many.
  for (const std::string& event : journal)
    {
      std::string plain = event;
      if (event.find(" first") != std::string::npos)
        {
          ofFirst.push_back(plain.erase(event.find(" first"), 6));
        }
      else
        {
          ofSecond.push_back(plain.erase(event.find(" second"), 7));
          EXPECT_LE(ofSecond.size(), ofFirst.size()) << event;
        }
    }
  EXPECT_EQ(ofFirst, ofSecond);
  EXPECT_EQ("flush", ofFirst.back());
}

TEST(LogStreamBuf, StringsGoOutAtOnceAfterTheWaitingCharacters)
{
  Target target;
  LogBuf buf;
  buf.addStream(&target, false);
  std::ostream out(&buf);

  struct Step
  {
    const char* what;
    void (*act)(LogBuf&, std::ostream&);
    const char* text;
    int flushes;
  };
  // The steps share one buffer and one target, so text and flush counts add up from row to row,
  // and the order of the rows matters. The lambdas capture nothing, which lets them be stored as
  // plain function pointers.
  const Step steps[] = {
    {"single characters wait",
     [](LogBuf& b, std::ostream&) {
       b.sputc('a');
       b.sputc('b');
     },
     "", 0},
    {"a string pushes them out first", [](LogBuf& b, std::ostream&) { b.sputn("cd", 2); }, "abcd",
     0},
    {"a character after the string waits", [](LogBuf& b, std::ostream&) { b.sputc('e'); }, "abcd",
     0},
    {"sync writes and flushes", [](LogBuf& b, std::ostream&) { b.pubsync(); }, "abcde", 1},
    {"a flush after a string flushes the target",
     [](LogBuf&, std::ostream& o) { o << "fg" << std::flush; }, "abcdefg", 2},
    {"end of line writes and flushes", [](LogBuf&, std::ostream& o) { o << 'h' << std::endl; },
     "abcdefgh\n", 3},
  };
  for (const Step& step : steps)
    {
      SCOPED_TRACE(step.what);
      step.act(buf, out);
      EXPECT_EQ(step.text, target.text);
      EXPECT_EQ(step.flushes, target.flushes);
    }
  EXPECT_TRUE(out.good());
}

TEST(LogStreamBuf, AFullWaitingAreaGoesOutWithNothingLost)
{
  Target first, second;
  LogBuf buf;
  buf.addStream(&first, false);
  buf.addStream(&second, false);

  // Five characters more than the 1024 that fill the waiting area, so that some are left over
  // after it has gone out.
  const std::string text = letters('a', 1029);
  // One character short of a full area: nothing may go out yet.
  for (std::size_t i = 0; i < 1023; ++i)
    {
      ASSERT_EQ(text[i], buf.sputc(text[i]));
    }
  EXPECT_EQ("", first.text);

  // The 1024th character fills the area and sends all of it to both targets, with one flush each.
  ASSERT_EQ(text[1023], buf.sputc(text[1023]));
  for (Target* target : {&first, &second})
    {
      EXPECT_EQ(text.substr(0, 1024), target->text);
      EXPECT_EQ(1, target->flushes);
    }

  // These five wait again from the start of the emptied area, and only the sync below brings them
  // out.
  for (std::size_t i = 1024; i < text.size(); ++i)
    {
      buf.sputc(text[i]);
    }
  EXPECT_EQ(0, buf.pubsync());
  EXPECT_EQ(text, first.text);
  EXPECT_EQ(text, second.text);
}

TEST(LogStreamBuf, AFailingTargetDoesNotStopTheOthers)
{
  BrokenTarget broken;
  Target good;
  LogBuf buf;
  // The failing target comes first, so the good one gets its text only if the buffer carries on
  // after a failure.
  buf.addStream(&broken, false);
  buf.addStream(&good, false);
  TestStream stream(&buf);

  stream.level(1) << "still "
                  << "here" << std::endl;
  EXPECT_EQ("[1] still here\n", good.text);
  // The failure of one target is not passed on to the stream, which would otherwise stop writing.
  EXPECT_TRUE(stream.good());
}

namespace
{
  // A buffer whose write-out can be made to fail.
  class RefusingBuf : public LogBuf
  {
  public:
    bool refuse = false;

    std::streamsize stream_sputn(const char* s, std::streamsize n) override
    {
      // Returning 0 says that nothing was written, which the buffer has to treat as a failed
      // write-out.
      return refuse ? 0 : LogBuf::stream_sputn(s, n);
    }
    using LogBuf::stream_sputn;
  };
}

TEST(LogStreamBuf, AFailedWriteOutKeepsTheWaitingCharacters)
{
  Target target;
  RefusingBuf buf;
  buf.addStream(&target, false);
  const auto eof = std::char_traits<char>::eof();

  buf.refuse = true;
  buf.sputc('x');
  EXPECT_EQ(-1, buf.pubsync());
  // Together with the waiting 'x' these make 1023 characters, one short of a full area, so each of
  // them must still be accepted.
  const std::string fill = letters('a', 1022);
  for (char c : fill)
    {
      ASSERT_NE(eof, buf.sputc(c));
    }
  // 'y' fills the area, whose write-out fails; then the area stays full and
  // refuses 'w' instead of overwriting anything.
  EXPECT_EQ(eof, buf.sputc('y'));
  // 'y' was stored although its call returned end-of-file, while 'w' found no room and is gone.
  // The text checked at the end therefore contains 'y' but not 'w'.
  EXPECT_EQ(eof, buf.sputc('w'));
  EXPECT_EQ("", target.text);

  buf.refuse = false;
  // The full area goes out first, which makes room for 'z'; 'z' then waits alone until the sync.
  EXPECT_EQ('z', buf.sputc('z'));
  EXPECT_EQ("x" + fill + "y", target.text);
  EXPECT_EQ(0, buf.pubsync());
  EXPECT_EQ("x" + fill + "yz", target.text);
}

TEST(LogStream, WithTheLockDisabledRecordsDoNotWaitForTheRecordLock)
{
  Target target;
  LogBuf buf;
  buf.addStream(&target, false);

  // Another thread holds the record lock throughout.
  std::promise<void> held, release;
  std::thread holder([&] {
    RecordLock::mutex().lock();
    held.set_value();
    release.get_future().wait();
    RecordLock::mutex().unlock();
  });
  // Makes sure that the record lock is taken before the writer starts; otherwise the writer could
  // slip through without meeting it.
  held.get_future().wait();

  plinth::log_stream<char>::disableLock();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    TestStream stream(&buf);
    stream.lock();
    stream.level(1) << "unlocked" << std::endl;
    stream.unlock();
    written = true;
  });
  // Checked while the holder still has the lock, so a writer that waited for it could not have
  // finished.
  EXPECT_TRUE(testkit::waitFor([&] { return written.load(); }));

  // Must come before both joins: the holder ends only after this, and a writer stuck on the lock
  // could not end either.
  release.set_value();
  writer.join();
  holder.join();
  plinth::log_stream<char>::enableLock();
  EXPECT_EQ("[1] unlocked\n", target.text);
}

TEST(LogStream, UnlockReleasesWhatLockTookWhenTheSettingChangesBetween)
{
  Target target;
  LogBuf buf;
  buf.addStream(&target, false);
  TestStream stream(&buf);

  // Taken while enabled, released after the lock was disabled.
  stream.lock();
  // Changes the setting between lock() and unlock(). The stream has to go by what lock() did, not
  // by the setting it finds at unlock().
  plinth::log_stream<char>::disableLock();
  stream.level(1) << "record" << std::endl;
  stream.unlock();
  plinth::log_stream<char>::enableLock();

  // Another thread gets the record lock: nothing was left held.
  std::atomic<bool> got{false};
  // A second thread is needed, because the owner of the mutex can lock it again and would not
  // notice a level left held.
  std::thread other([&] {
    RecordLock::mutex().lock();
    got = true;
    RecordLock::mutex().unlock();
  });
  EXPECT_TRUE(testkit::waitFor([&] { return got.load(); }));
  other.join();

  // Not taken while disabled: enabling before unlock() releases nothing,
  // so a record lock this thread takes afterwards still pairs up.
  plinth::log_stream<char>::disableLock();
  // Takes nothing, as the lock is off, so the unlock() after enabling has nothing to give back.
  stream.lock();
  plinth::log_stream<char>::enableLock();
  stream.unlock();
  stream.lock();
  stream.level(1) << "again" << std::endl;
  stream.unlock();
  EXPECT_EQ("[1] record\n[1] again\n", target.text);
}

namespace
{
  constexpr int kThreads = 8;
  constexpr int kRecords = 150;

  std::size_t payloadLength(int thread, int record)
  {
    // Spreads the lengths over 0 to 399 in a way both writer and checker can work out again.
    // Thread 1, record 10 gives 131 + 370 = 501, and so 101.
    return static_cast<std::size_t>((thread * 131 + record * 37) % 400);
  }

  // Record `record` of thread `thread`: its header, a tag, and a payload of
  // the thread's own letter, half of it written as a string and half one
  // character at a time.
  std::string expectedRecord(int thread, int record)
  {
    std::ostringstream text;
    text << "[3] T" << thread << " #" << record << ' '
         << std::string(payloadLength(thread, record), static_cast<char>('a' + thread));
    // Has no newline at the end, since the lines it is compared with are split at the newlines;
    // the sum of sizes adds one for each record.
    return text.str();
  }

  void writeRecords(LogBuf& buf, int thread)
  {
    // Each thread has a stream of its own, and only the buffer is shared.
    TestStream stream(&buf);
    const char letter = static_cast<char>('a' + thread);
    for (int record = 0; record < kRecords; ++record)
      {
        const std::size_t length = payloadLength(thread, record);
        stream.lock();
        std::ostream& out = stream.level(3);
        // The first half goes out at once as a string, the rest waits character by character, so
        // both ways through the buffer are mixed. For length 101 that is 50 and 51 letters.
        out << 'T' << thread << " #" << record << ' ' << std::string(length / 2, letter);
        for (std::size_t i = length / 2; i < length; ++i)
          {
            out.put(letter);
          }
        out << std::endl;
        stream.unlock();
      }
  }


  class ConcurrentLogging : public testing::TestWithParam<bool>
  {
  protected:
    // Runs even when a failed assertion leaves the test early, so the switch does not stay off for
    // later tests.
    void TearDown() override { plinth::log_stream<char>::enableLock(); }
  };
}

TEST_P(ConcurrentLogging, EightThreadsWriteThroughOneBufferToTwoTargets)
{
  const bool locked = GetParam();
  if (locked)
    {
      plinth::log_stream<char>::enableLock();
    }
  else
    {
      plinth::log_stream<char>::disableLock();
    }

  Target first, second;
  LogBuf buf;
  buf.addStream(&first, true);
  buf.addStream(&second, false);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    {
      // std::thread copies its arguments, so the buffer has to be wrapped to reach the threads as
      // one shared object.
      threads.emplace_back(writeRecords, std::ref(buf), t);
    }
  for (auto& thread : threads)
    {
      thread.join();
    }

  // Every operation reaches both targets under the buffer's lock, so they
  // always hold the same text, character for character.
  EXPECT_EQ(first.text, second.text);

  std::size_t totalLength = 0;
  // Letters 'a' to 'h' occur only in payloads: the header and tag hold a capital T, digits and
  // signs. The count of a letter is therefore exactly the payload of its thread, even when records
  // are mixed.
  std::vector<std::size_t> letterCount(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    {
      for (int r = 0; r < kRecords; ++r)
        {
          totalLength += expectedRecord(t, r).size() + 1;
          letterCount[t] += payloadLength(t, r);
        }
    }
  ASSERT_EQ(totalLength, first.text.size());
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kRecords),
            static_cast<std::size_t>(std::count(first.text.begin(), first.text.end(), '\n')));
  for (int t = 0; t < kThreads; ++t)
    {
      const char letter = static_cast<char>('a' + t);
      EXPECT_EQ(letterCount[t],
                static_cast<std::size_t>(std::count(first.text.begin(), first.text.end(), letter)))
        << letter;
    }

  // Without the record lock, the pieces of different records may interleave, so only the totals
  // above hold in that case.
  if (locked)
    {
      // Whole records, each thread's in its own order.
      std::vector<int> next(kThreads, 0);
      // The thread number is read from the line and checked before it serves as an index. Then the
      // line must equal that thread's next record, which proves both that the record is whole and
      // that the order is kept.
      for (const std::string& line : testkit::splitLines(first.text))
        {
          int thread = -1;
          ASSERT_EQ(1, std::sscanf(line.c_str(), "[3] T%d", &thread)) << line;
          ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
          ASSERT_EQ(expectedRecord(thread, next[thread]), line);
          ++next[thread];
        }
      EXPECT_EQ(std::vector<int>(kThreads, kRecords), next);
    }
}

INSTANTIATE_TEST_SUITE_P(RecordLock, ConcurrentLogging, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Enabled") : std::string("Disabled");
                         });
