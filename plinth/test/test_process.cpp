/*
 * Exercises plinth's process, signal and address helpers against real children, real signals and
 * this host's own interfaces. The launch tests start a probe program that leaves its arguments in
 * a file and then poll for that file, because the launch returns before the child is done;
 * run_program hands the output back itself. Reaping is checked through /proc, where a child not
 * yet waited for still shows this process as its parent. When the tests share one process, a child
 * left by one of them would therefore show up in the child lists of another. The signal test reads
 * two flags that its handler writes.
 */
#include <plinth/Endpoint.h>
#include <plinth/Process.h>
#include <plinth/SignalAction.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

namespace
{
  // The build has to define this macro. The launch_shell tests paste the path unquoted into a
  // command line, so it must hold no blanks, quotes or backslashes, or it would be split or
  // altered.
  const std::string kProbe = ARGV_PROBE_PATH;

  // Any failure of stat counts as absent. A symbolic link is followed, so a dangling one is absent
  // too.
  bool exists(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // The processes whose parent is this process, zombies included.
  std::vector<pid_t> children()
  {
    std::vector<pid_t> found;
    ::DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
      {
        return found;
      }
    const pid_t self = ::getpid();
    while (const struct ::dirent* entry = ::readdir(proc))
      {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made wholly of digits are processes: "1234" leaves end at the terminator,
        // "self" yields 0, and "12ab" stops at the 'a'.
        if (pid <= 0 || *end != '\0')
          {
            continue;
          }
        // Another process of the machine may end between the listing and
        // the read: it reads as empty and is not a child of ours.
        const std::string stat = testkit::readFile("/proc/" + std::string(entry->d_name) + "/stat");
        // "pid (name) state ppid ...": the name may hold blanks and ')'.
        std::string::size_type close = stat.rfind(')');
        if (close == std::string::npos)
          {
            continue;
          }
        // For "42 (a) b) S 7 1" the last ')' leaves " S 7 1", so state becomes S and ppid 7.
        // Cutting at the first ')' would read "b)" as the state.
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == self)
          {
            found.push_back(static_cast<pid_t>(pid));
          }
      }
    ::closedir(proc);
    return found;
  }

}

// Each tail is appended to a probe command and must arrive as exactly the listed words. The
// numbered markers are files that a shell would create by running the embedded touch commands, so
// their absence shows that operators and substitutions stayed plain text.
TEST(LaunchShell, SplitsWordsItselfAndNeverRunsAShell)
{
  testkit::TempDir dir;
  const std::string out = dir.file("words");
  const std::string m = dir.file("marker");
  struct Case
  {
    std::string tail;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
    {"a;touch " + m + "1", {"a;touch", m + "1"}},
    {"$(touch " + m + "2)", {"$(touch", m + "2)"}},
    {"`touch " + m + "3` | touch " + m + "4 && touch " + m + "5 &",
     {"`touch", m + "3`", "|", "touch", m + "4", "&&", "touch", m + "5", "&"}},
    {"x > " + m + "6 < /dev/null", {"x", ">", m + "6", "<", "/dev/null"}},
    {"\"two  words\" 'single $(x) \"q\"' back\\ slash \"\" \\'\\\"",
     {"two  words", "single $(x) \"q\"", "back slash", "", "'\""}},
    {"  \tspread\t  out  ", {"spread", "out"}},
    {"$HOME *", {"$HOME", "*"}},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.tail);
      ASSERT_EQ(plinth::launch_shell(kProbe + " write " + out + " " + c.tail), 0);
      // The file is read as soon as it exists, so the probe must make it appear complete. All
      // cases use the same path, which is why it is unlinked after each one: a leftover would end
      // the next wait at once with old words.
      ASSERT_TRUE(testkit::waitFor([&] { return exists(out); }));
      EXPECT_EQ(testkit::splitLines(testkit::readFile(out)), c.words);
      ::unlink(out.c_str());
    }
  // The probe has written its words and ended, and no shell ever ran, so
  // nothing can create a marker any more.
  for (int i = 1; i <= 6; ++i)
    {
      EXPECT_FALSE(exists(m + std::to_string(i))) << m << i;
    }
}

// A command without words, a missing path, a name not in PATH, a directory and a file that is not
// executable must all be reported to the caller as -1. In the last command the quoted empty word
// is the program name; it is not skipped in favour of the valid path behind it.
TEST(LaunchShell, ReportsWhatCannotBeStarted)
{
  testkit::TempDir dir;
  const std::string notExecutable = dir.write("plain.txt", "text\n");
  for (const std::string& command :
       {std::string(), std::string(" \t "), std::string("/nonexistent-dir/prog -x"),
        std::string("no-such-program-of-plinth-tests"), dir.path(), notExecutable,
        std::string("\"\" " + kProbe)})
    {
      EXPECT_EQ(plinth::launch_shell(command), -1) << command;
    }
}

TEST(LaunchShell, ReturnsAtOnceAndReapsTheChild)
{
  testkit::TempDir dir;
  const std::string started = dir.file("started");
  const std::string release = dir.file("release");
  // In this mode the probe creates the first file and stays until the second one appears, so the
  // test decides when the child ends.
  ASSERT_EQ(plinth::launch_shell(kProbe + " hold " + started + " " + release), 0);
  // Waiting for this file proves that the child is up before the child list is taken.
  ASSERT_TRUE(testkit::waitFor([&] { return exists(started); }));
  // Still running: launch_shell did not wait for it.
  EXPECT_FALSE(children().empty());
  dir.write("release", "");
  // Once it ends it is reaped: no zombie is left among our children.
  EXPECT_TRUE(testkit::waitFor([] { return children().empty(); }));
}

// The arguments arrive without splitting or unquoting, so the empty word and the blanks around the
// quotes must survive. The touch texts would create the marker only if something interpreted them.
TEST(LaunchProgram, PassesEachArgumentAsItStands)
{
  testkit::TempDir dir;
  const std::string out = dir.file("words");
  const std::string m = dir.file("marker");
  const std::vector<std::string> words = {"a;touch " + m, "$(touch " + m + ")", "", " 'q\" ", "*"};
  std::vector<std::string> argv = {kProbe, "write", out};
  argv.insert(argv.end(), words.begin(), words.end());
  ASSERT_EQ(plinth::launch_program(argv), 0);
  ASSERT_TRUE(testkit::waitFor([&] { return exists(out); }));
  EXPECT_EQ(testkit::splitLines(testkit::readFile(out)), words);
  EXPECT_FALSE(exists(m));
  // An empty list, an empty program name and an unknown program all give -1; further arguments do
  // not make up for the empty name.
  EXPECT_EQ(plinth::launch_program({}), -1);
  EXPECT_EQ(plinth::launch_program({"", "x"}), -1);
  EXPECT_EQ(plinth::launch_program({"no-such-program-of-plinth-tests"}), -1);
}

// A program finds the other programs of its package beside itself before
// it looks in PATH, so an installed package works with any PATH.
TEST(FindProgram, LooksBesideTheRunningProgramThenLeavesItToPath)
{
  std::vector<char> self(4096);
  // readlink does not terminate the text, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self.data(), static_cast<std::size_t>(n));
  const std::string ownName = exe.substr(exe.rfind('/') + 1);

  // For a test program at /b/t, the name "t" must come back as "/b/t". The expected path is taken
  // from the running process, so the test holds wherever it is installed.
  EXPECT_EQ(plinth::find_program(ownName), exe);
  // Not beside this program: the bare name, for the PATH lookup.
  EXPECT_EQ(plinth::find_program("sh"), "sh");
  EXPECT_EQ(plinth::find_program("no-such-program-here"), "no-such-program-here");
  // Paths and the empty name stay as given.
  EXPECT_EQ(plinth::find_program("./" + ownName), "./" + ownName);
  EXPECT_EQ(plinth::find_program("/bin/sh"), "/bin/sh");
  EXPECT_EQ(plinth::find_program(""), "");
}

TEST(RunProgram, CollectsTheWholeOutputAndTheEnd)
{
  testkit::TempDir dir;
  const std::string m = dir.file("marker");
  // Nothing creates this file, so the probe waiting for it can end only by being stopped at the
  // timeout. The wait for an empty child list at the end shows that it was stopped and reaped.
  const std::string never = dir.file("never");
  using std::chrono::milliseconds;
  struct Case
  {
    const char* what;
    std::vector<std::string> argv;
    milliseconds timeout;
    std::size_t maxOutput;
    bool started;
    // False when the program was cut off by the time or output limit, and also when it never
    // started.
    bool finished;
    int exitCode;       // when finished
    std::string output; // expected output; "*" for "not looked at"
  };
  // The probe's "say" ends each word with a line end, so the final empty word adds a bare "\n".
  // The 100000 characters fit into 1 << 20 = 1048576 bytes but not into 1000, so the same program
  // finishes in one case and is cut off in the other.
  const std::vector<Case> cases = {
    {"words with shell characters",
     {kProbe, "say", "a;b", "$(touch " + m + ")", "q'\" x", ""},
     milliseconds(20000),
     4096,
     true,
     true,
     0,
     "a;b\n$(touch " + m + ")\nq'\" x\n\n"},
    {"a long last line without a line end",
     {kProbe, "long", "100000"},
     milliseconds(20000),
     1 << 20,
     true,
     true,
     0,
     std::string(100000, 'x')},
    {"more output than allowed",
     {kProbe, "long", "100000"},
     milliseconds(20000),
     1000,
     true,
     false,
     0,
     "*"},
    {"a program that runs too long",
     {kProbe, "hold", dir.file("started"), never},
     milliseconds(200),
     4096,
     true,
     false,
     0,
     ""},
    {"its exit code", {kProbe, "unknown-mode"}, milliseconds(20000), 4096, true, true, 2, ""},
    {"no such program", {"/nonexistent-dir/prog"}, milliseconds(20000), 4096, false, false, 0, ""},
    {"no program at all", {}, milliseconds(20000), 4096, false, false, 0, ""},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.what);
      const plinth::ProcessOutput result = plinth::run_program(c.argv, c.timeout, c.maxOutput);
      EXPECT_EQ(result.started, c.started);
      EXPECT_EQ(result.finished, c.finished);
      if (c.finished)
        {
          // The status is in the form wait gives, so it needs the W macros, and it is looked at
          // only for a finished program.
          ASSERT_TRUE(WIFEXITED(result.status));
          EXPECT_EQ(WEXITSTATUS(result.status), c.exitCode);
        }
      if (c.output != "*")
        {
          EXPECT_EQ(result.output, c.output);
        }
      // The limit holds for cut-off output too, though how much of it is kept is left open.
      EXPECT_LE(result.output.size(), c.maxOutput);
    }
  EXPECT_FALSE(exists(m));
  // Every child was reaped (those of launch_program by the reaper).
  EXPECT_TRUE(testkit::waitFor([] { return children().empty(); }));
}

namespace
{
  // A signal handler may write only objects such as volatile sig_atomic_t, so both flags have that
  // type.
  volatile std::sig_atomic_t g_calls = 0;
  volatile std::sig_atomic_t g_otherBlocked = 0;

  void onSignal(int)
  {
    g_calls = g_calls + 1;
    // With a null new set, sigprocmask changes nothing and only reports the mask in force, here
    // the one that applies while the handler runs.
    sigset_t current;
    ::sigprocmask(SIG_BLOCK, nullptr, &current);
    g_otherBlocked = sigismember(&current, SIGUSR2);
  }
}

TEST(SignalAction, HandlerStaysInstalledAfterTheObjectIsGone)
{
  // Reset first so the counts below also hold when the test is repeated in one process.
  g_calls = 0;
  {
    plinth::SignalAction action(onSignal, SIGUSR1, nullptr, 0);
  }
  // raise returns only after the handler has run, so the counter can be read straight away.
  std::raise(SIGUSR1);
  EXPECT_EQ(g_calls, 1);

  // The default object installs nothing: the handler is still ours.
  {
    plinth::SignalAction none;
  }
  std::raise(SIGUSR1);
  EXPECT_EQ(g_calls, 2);

  // A mask names the signals blocked while the handler runs.
  plinth::__sigset mask;
  // A signal set has undefined content until it is initialised, so this must come before
  // sigaddset.
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR2);
  plinth::SignalAction masked(onSignal, SIGUSR1, &mask, 0);
  std::raise(SIGUSR1);
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(g_otherBlocked, 1);

  // The handler outlives its objects, so the default action is restored here to keep it from later
  // tests.
  std::signal(SIGUSR1, SIG_DFL);
}

TEST(ProcessFacts, PidAndEnvironment)
{
  EXPECT_EQ(plinth::getpid(), static_cast<int>(::getpid()));
  ::setenv("PLINTH_TEST_VARIABLE", "some value", 1);
  ASSERT_NE(plinth::getenv("PLINTH_TEST_VARIABLE"), nullptr);
  EXPECT_STREQ(plinth::getenv("PLINTH_TEST_VARIABLE"), "some value");
  ::unsetenv("PLINTH_TEST_VARIABLE");
  EXPECT_EQ(plinth::getenv("PLINTH_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(plinth::daemon(1, 1), 0);
}

TEST(IsLocalHost, KnowsThisHostByNameAndAddress)
{
  // gethostname may leave a truncated name unterminated. The zeroed buffer and the size less one
  // guarantee a terminator.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  struct Case
  {
    std::string host;
    bool local;
  };
  // The whole text must be one host: an address followed by more text is not accepted for its
  // valid beginning.
  const std::vector<Case> cases = {
    {"127.0.0.1", true}, {"127.0.1.1", true},        {"localhost", true},
    {name, true},        {"192.0.2.1", false}, // documentation address: no interface has it
    {"", false},         {"not a host name", false}, {"127.0.0.1; touch x", false},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.host);
      EXPECT_EQ(plinth::is_local_host(c.host), c.local);
    }
}

TEST(DestToEndpoint, FindsTheLocalAddressTowardADestination)
{
  struct Case
  {
    std::string dest;
    bool ok;
    std::string endpoint; // expected; "untouched" when ok is false
  };
  std::vector<Case> cases = {
    {"127.0.0.1", true, "127.0.0.1"}, {"localhost", true, "127.0.0.1"},
    {"127.0.0.2", true, "127.0.0.1"}, // routed through the loopback's address
    {"", false, "untouched"},         {"not a host name", false, "untouched"},
    {"::1", false, "untouched"}, // no IPv4 address
  };
  // An address of another interface of this host reaches itself.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0)
    {
      for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next)
        {
          if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            {
              continue;
            }
          char text[INET_ADDRSTRLEN];
          auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
          ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
          if (std::string(text).rfind("127.", 0) != 0)
            {
              cases.push_back({text, true, text});
              break;
            }
        }
      ::freeifaddrs(list);
    }
  for (const Case& c : cases)
    {
      SCOPED_TRACE(c.dest);
      // Set anew for each case, so a failed call is seen to leave the caller's string as it was.
      std::string endpoint = "untouched";
      EXPECT_EQ(plinth::dest_to_endpoint(c.dest, endpoint), c.ok);
      EXPECT_EQ(endpoint, c.endpoint);
    }
}
