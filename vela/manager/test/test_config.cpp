// The manager configuration: layering of defaults, file, system facts, -d
// and command line, the options, and the search for the configuration file.

#include <vela/ConfigStore.h>
#include <vela/detail/DefaultConfiguration.h>
#include <vela/detail/ManagerConfig.h>

#include <plinth/Properties.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <testkit/TempDir.h>

namespace
{
  // Reaches the protected steps and the chosen file.
  class Config : public RTC::ManagerConfig
  {
  public:
    using RTC::ManagerConfig::findConfigFile;
    using RTC::ManagerConfig::ManagerConfig;
    const std::string& chosenFile() const { return m_configFilePath; }
  };

  // An argument vector that lives as long as the object.
  class Argv
  {
  public:
    // Owns the strings and hands out mutable pointers to them, as main() gets them. The pointers
    // refer into m_args, so an object must not be copied: the copy would point into the strings of
    // its source.
    explicit Argv(std::vector<std::string> args) : m_args(std::move(args))
    {
      // Argument 0 is the program name, so the real options start at index 1. It goes in before
      // any pointer is taken, because an insertion moves the strings and would leave earlier
      // pointers dangling.
      m_args.insert(m_args.begin(), "/usr/bin/manager");
      for (std::string& a : m_args)
        {
          m_ptrs.push_back(&a[0]);
        }
      m_ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_args.size()); }
    char** argv() { return m_ptrs.data(); }
  private:
    std::vector<std::string> m_args;
    std::vector<char*> m_ptrs;
  };

  bool systemFileExists()
  {
    // Entry 0 is left out of the check and a null pointer ends the list. F_OK asks only whether
    // the file exists, so one that cannot be read counts too.
    for (int i = 1; RTC::ManagerConfig::config_file_path[i] != nullptr; ++i)
      {
        if (::access(RTC::ManagerConfig::config_file_path[i], F_OK) == 0)
          {
            return true;
          }
      }
    return false;
  }

  // Every test runs in an empty working directory of its own, without the
  // environment variable, so that "./rtc.conf" and RTC_MANAGER_CONFIG are
  // what the test makes them.
  class ManagerConfigTest : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // A system-wide file could be found by the search and change the results. The skip returns
      // from here before m_oldCwd is set, and the test body does not run.
      if (systemFileExists())
        {
          GTEST_SKIP() << "a system-wide rtc.conf exists on this machine";
        }
      char buf[4096];
      ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
      m_oldCwd = buf;
      ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
      ::unsetenv(RTC::ManagerConfig::config_file_env);
    }

    void TearDown() override
    {
      ::unsetenv(RTC::ManagerConfig::config_file_env);
      // TearDown() runs even when SetUp() skipped or failed early; an empty m_oldCwd then means
      // that the directory was never changed.
      if (!m_oldCwd.empty())
        {
          EXPECT_EQ(::chdir(m_oldCwd.c_str()), 0);
        }
    }

    // Runs one full configuration and returns the resulting tree. argv is declared before config
    // and so outlives it, which keeps the argument pointers valid.
    plinth::Properties build(std::vector<std::string> args)
    {
      Argv argv(std::move(args));
      Config config(argv.argc(), argv.argv());
      plinth::Properties prop("", "");
      config.configure(prop);
      return prop;
    }

    testkit::TempDir m_dir;
    std::string m_oldCwd;
  };

  TEST_F(ManagerConfigTest, WithoutFileAndArgumentsHoldsDefaultsAndSystemFacts)
  {
    plinth::Properties prop = build({});
    struct ::utsname sys;
    ASSERT_EQ(::uname(&sys), 0);
    char host[256];
    ASSERT_EQ(::gethostname(host, sizeof host), 0);
    const std::vector<std::pair<std::string, std::string>> system = {
      {"os.name", sys.sysname},    {"os.release", sys.release},
      {"os.version", sys.version}, {"os.arch", sys.machine},
      {"os.hostname", host},       {"manager.pid", std::to_string(::getpid())},
    };

    std::set<std::string> keys;
    // The table is flat: a key at each even index, its value right after it, and an empty key at
    // the end.
    for (int i = 0; manager_defaults[i][0] != '\0'; i += 2)
      {
        const std::string key = manager_defaults[i];
        keys.insert(key);
        if (key.compare(0, 3, "os.") != 0 && key != "manager.pid")
          {
            EXPECT_EQ(prop.getProperty(key), manager_defaults[i + 1]) << key;
            // A default, not a value: a file or option may still set it.
            EXPECT_EQ(prop.getDefault(key), manager_defaults[i + 1]) << key;
          }
      }
    for (const auto& kv : system)
      {
        EXPECT_EQ(prop.getProperty(kv.first), kv.second) << kv.first;
      }
    const std::vector<std::string> names = prop.propertyNames();
    // Compared as sets, because order does not matter here. The check works both ways: no default
    // may be missing, and no system fact may add a key that the table lacks.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), keys);

    // The loop above takes its expected values from the table itself, so a changed table would
    // still pass; these literal values pin a few entries.
    EXPECT_EQ(prop.getProperty("corbel.version"), "1.1.2");
    EXPECT_EQ(prop.getProperty("corbel.name"), "Corbel-1.1.2");
    EXPECT_EQ(prop.getProperty("corba.id"), "omniORB");
    EXPECT_EQ(prop.getProperty("manager.modules.C++.suffixes"), "so");
    EXPECT_EQ(prop.getProperty("manager.is_master"), "NO");
  }

  struct LayerCase
  {
    const char* name;
    const char* file; // written and given with -f when not null
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> expect;
    std::vector<std::string> absent; // keys that must not exist
  };

  TEST_F(ManagerConfigTest, OptionsAndLayersOverrideInOrder)
  {
    // The rows fix the order from weakest to strongest: defaults, file, system facts, then the
    // command line, where -o comes out above -d. An -o text splits at its first colon, so a.b:c:d
    // sets a.b to c:d. A -p text needs a leading number and gets a colon in front: 28x becomes
    // :28x, while x28 sets nothing.
    const std::vector<LayerCase> cases = {
      {"only the first colon splits -o",
       nullptr,
       {"-o", "corba.args:-ORBtraceLevel 10", "-o", "a.b:c:d"},
       {{"corba.args", "-ORBtraceLevel 10"}, {"a.b", "c:d"}},
       {}},
      {"-o without a colon is ignored", nullptr, {"-o", "nocolon"}, {}, {"nocolon"}},
      {"a later -o wins", nullptr, {"-o", "x.y:1", "-o", "x.y:2"}, {{"x.y", "2"}}, {}},
      {"-p with a number", nullptr, {"-p", "2810"}, {{"corba.endpoints", ":2810"}}, {}},
      {"-p keeps the text after the number",
       nullptr,
       {"-p", "28x"},
       {{"corba.endpoints", ":28x"}},
       {}},
      {"-p without a number is ignored", nullptr, {"-p", "x28"}, {}, {"corba.endpoints"}},
      {"-d over the file", "manager.is_master: NO\n", {"-d"}, {{"manager.is_master", "YES"}}, {}},
      {"-o over -d",
       nullptr,
       {"-d", "-o", "manager.is_master:NO"},
       {{"manager.is_master", "NO"}},
       {}},
      {"-a over the file",
       "manager.corba_servant: YES\n",
       {"-a"},
       {{"manager.corba_servant", "NO"}},
       {}},
      {"-l is accepted and does nothing",
       nullptr,
       {"-l", "anything", "-d"},
       {{"manager.is_master", "YES"}},
       {"anything"}},
      {"system facts over the file, -o over both",
       "os.name: Foo\nos.arch: Bar\n",
       {"-o", "os.arch:Baz"},
       {{"os.arch", "Baz"}},
       {}},
      {"the file over the defaults",
       "logger.log_level: TRACE\nmy.key: v\n",
       {},
       {{"logger.log_level", "TRACE"}, {"my.key", "v"}, {"timer.tick", "0.1"}},
       {}},
      {"options joined in one argument",
       nullptr,
       {"-ad", "-ox.y:z"},
       {{"manager.is_master", "YES"}, {"manager.corba_servant", "NO"}, {"x.y", "z"}},
       {}},
      {"words that are not options are passed over",
       nullptr,
       {"word", "-d"},
       {{"manager.is_master", "YES"}},
       {}},
      {"-- ends the options", nullptr, {"--", "-d"}, {{"manager.is_master", "NO"}}, {}},
      {"--help ends the options", nullptr, {"--help", "-d"}, {{"manager.is_master", "NO"}}, {}},
    };
    for (const LayerCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (c.file != nullptr)
          {
            // The file option goes in front, so that words in the row such as -- cannot end the
            // options before -f is read.
            args.insert(args.begin(), {"-f", m_dir.write("given.conf", c.file)});
          }
        plinth::Properties prop = build(args);
        for (const auto& kv : c.expect)
          {
            EXPECT_EQ(prop.getProperty(kv.first), kv.second) << kv.first;
          }
        for (const std::string& key : c.absent)
          {
            // getProperty() answers an empty string for a missing key, so only findNode() shows
            // that no node was made.
            EXPECT_EQ(prop.findNode(key), nullptr) << key;
          }
      }
    // The system facts replace what the file said.
    plinth::Properties prop = build({"-f", m_dir.write("sys.conf", "os.name: Foo\n")});
    struct ::utsname sys;
    ASSERT_EQ(::uname(&sys), 0);
    EXPECT_EQ(prop.getProperty("os.name"), sys.sysname);
  }

  TEST_F(ManagerConfigTest, UnknownOptionIsReportedAndParsingGoesOn)
  {
    ::testing::internal::CaptureStderr();
    // -d stands between the two bad options: its effect shows that parsing went on after -x. -f
    // comes last, so no word is left to be its argument.
    plinth::Properties prop = build({"-x", "-d", "-f"});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("manager: illegal option -- x\n"), std::string::npos) << err;
    EXPECT_NE(err.find("manager: option requires an argument -- f\n"), std::string::npos) << err;
    EXPECT_EQ(prop.getProperty("manager.is_master"), "YES");
  }

  TEST_F(ManagerConfigTest, ConfigurationFileSearchOrder)
  {
    // Only a path, with nothing written there. The strings are declared before the table because
    // its env pointers refer into them.
    const std::string missing = m_dir.file("missing.conf");
    const std::string given = m_dir.write("given.conf", "src: given\n");
    const std::string fromEnv = m_dir.write("env.conf", "src: env\n");
    struct SearchCase
    {
      const char* name;
      bool localFile;  // "./rtc.conf" in the working directory
      const char* env; // RTC_MANAGER_CONFIG, or null
      std::vector<std::string> args;
      const char* src;    // value of "src" expected, "" for no file
      std::string chosen; // the file chosen
    };
    // Each readable source beats those after it: -f, the environment variable, ./rtc.conf. With
    // missing.conf given by -f and env.conf in the environment, src is env and env.conf is the
    // chosen file. If none can be read, the chosen path keeps the -f text although no file is
    // loaded.
    const std::vector<SearchCase> cases = {
      {"./rtc.conf in the working directory", true, nullptr, {}, "local", "./rtc.conf"},
      {"-f over everything", true, fromEnv.c_str(), {"-f", given}, "given", given},
      {"environment over ./rtc.conf", true, fromEnv.c_str(), {}, "env", fromEnv},
      {"unreadable -f falls to the environment",
       true,
       fromEnv.c_str(),
       {"-f", missing},
       "env",
       fromEnv},
      {"unreadable -f and environment fall to ./rtc.conf",
       true,
       missing.c_str(),
       {"-f", missing},
       "local",
       "./rtc.conf"},
      {"nothing readable: no file, the -f text stays",
       false,
       missing.c_str(),
       {"-f", missing},
       "",
       missing},
      {"nothing at all", false, nullptr, {}, "", ""},
    };
    for (const SearchCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        // All rows share one directory and one environment, so each row sets up or removes both;
        // otherwise the state of the row before would leak in.
        if (c.localFile)
          {
            m_dir.write("rtc.conf", "src: local\n");
          }
        else
          {
            ::unlink(m_dir.file("rtc.conf").c_str());
          }
        if (c.env != nullptr)
          {
            ::setenv(RTC::ManagerConfig::config_file_env, c.env, 1);
          }
        else
          {
            ::unsetenv(RTC::ManagerConfig::config_file_env);
          }
        // build() is not used here, since it would destroy the Config before its chosen file could
        // be asked for.
        Argv argv(c.args);
        Config config(argv.argc(), argv.argv());
        plinth::Properties prop("", "");
        config.configure(prop);
        EXPECT_EQ(prop.getProperty("src"), c.src);
        EXPECT_EQ(config.chosenFile(), c.chosen);
      }
  }

  TEST_F(ManagerConfigTest, SecondInitAddsToTheFirstAndNullArgumentsParseNothing)
  {
    Config config;
    Argv first({"-o", "a:1", "-d"});
    Argv second({"-o", "b:2"});
    config.init(first.argc(), first.argv());
    config.init(second.argc(), second.argv());
    // A call without arguments must neither read the null vector nor drop what the two calls
    // before it gathered.
    config.init(0, nullptr);
    plinth::Properties prop("", "");
    config.configure(prop);
    EXPECT_EQ(prop.getProperty("a"), "1");
    EXPECT_EQ(prop.getProperty("b"), "2");
    EXPECT_EQ(prop.getProperty("manager.is_master"), "YES");
  }
}

namespace
{
  // What callers outside the process add to the manager's configuration:
  // the number of keys they add, the bytes of the keys they set, and the
  // size of the whole tree as one answer. A refusal changes nothing.
  TEST(ConfigStoreFromRemote, AdditionsAreBoundedInNumberBytesAndReplySize)
  {
    RTC::ConfigStore store;
    // Set before activate(), this key belongs to the manager and does not count as a remote
    // addition.
    store.startupTree().setProperty("manager.name", "manager");
    store.activate();
    // Far above the size of the tree built here, so the reply bound does not decide where this is
    // passed. The cast comes first because 40 is too large a shift for a 32-bit int.
    const std::size_t noReplyBound = std::size_t(1) << 40;
    std::string why;

    // Keys: changing a key set before, or one the manager had, adds none.
    for (std::size_t i = 0; i < RTC::ConfigStore::kMaxRemoteKeys; ++i)
      {
        ASSERT_TRUE(store.setFromRemote("k." + std::to_string(i), "v", noReplyBound, why)) << why;
      }
    // The loop used up all 1024 additions, so the next new key is refused, and the refusal leaves
    // no node behind. k.0 and manager.name exist already, so they can still change.
    EXPECT_FALSE(store.setFromRemote("k.over", "v", noReplyBound, why));
    EXPECT_EQ(why, "remote callers have added 1024 keys, the most they may");
    EXPECT_EQ(store.snapshot().findNode("k.over"), nullptr);
    EXPECT_TRUE(store.setFromRemote("k.0", "changed", noReplyBound, why)) << why;
    EXPECT_TRUE(store.setFromRemote("manager.name", "renamed", noReplyBound, why)) << why;
    EXPECT_EQ(store.get("manager.name"), "renamed");

    // Bytes: the keys remote callers set hold at most 4 MiB; a value made
    // smaller gives its bytes back.
    const std::string big(60000, 'v');
    std::size_t stored = 0;
    // Replaces the short values by long ones until the first refusal; stored is then also the
    // number of the refused key. 4194304 / 60000 is 69.9, so at most 69 fit, and names and nodes
    // take some of that room.
    while (store.setFromRemote("k." + std::to_string(stored), big, noReplyBound, why))
      {
        ++stored;
      }
    EXPECT_EQ(why, "the keys remote callers set would hold over 4194304 bytes");
    EXPECT_GT(stored, 60u);
    EXPECT_LE(stored, RTC::ConfigStore::kMaxRemoteBytes / 60000);
    EXPECT_EQ(store.get("k." + std::to_string(stored)), "v");
    // Emptying k.0 gives back 60000 bytes, enough for the refused key, which needs 59999 more than
    // its one byte.
    EXPECT_TRUE(store.setFromRemote("k.0", "", noReplyBound, why)) << why;
    EXPECT_TRUE(store.setFromRemote("k." + std::to_string(stored), big, noReplyBound, why)) << why;

    // The whole tree as one answer: within the bound given, whatever the
    // other bounds leave.
    const std::size_t size = store.encodedSize();
    // The new value is four characters longer but the bound leaves room for three, so it is
    // refused and the old value stays. The smaller value then passes under a bound of exactly the
    // old size.
    EXPECT_FALSE(store.setFromRemote("k.1", big + "more", size + 3, why));
    EXPECT_EQ(why, "the configuration would no longer fit in one reply of " +
                     std::to_string(size + 3) + " bytes");
    EXPECT_EQ(store.get("k.1"), big);
    EXPECT_TRUE(store.setFromRemote("k.1", "small", size, why)) << why;
    EXPECT_LE(store.encodedSize(), size);
  }

  // Keys of many short parts cost a tree node for each part: the bytes
  // bound counts them, so that a few bytes of names cannot cost many
  // megabytes of nodes.
  TEST(ConfigStoreFromRemote, DeepKeysCountTheirNodes)
  {
    RTC::ConfigStore store;
    store.activate();
    const std::size_t noReplyBound = std::size_t(1) << 40;
    std::string why;
    std::string tail;
    for (int part = 1; part < 64; ++part)
      {
        // Adds the parts .q1 to .q63; with the d part in front each key is 64 levels deep. The
        // finished tail has 9 * 3 + 54 * 4 = 243 characters.
        tail += ".q" + std::to_string(part);
      }
    std::size_t stored = 0;
    while (stored < RTC::ConfigStore::kMaxRemoteKeys &&
           store.setFromRemote("d" + std::to_string(stored) + tail, "", noReplyBound, why))
      {
        ++stored;
      }
    EXPECT_EQ(why, "the keys remote callers set would hold over 4194304 bytes");
    const std::size_t perKey = 64 * RTC::ConfigStore::kNodeCost;
    // A key costs its 64 nodes plus its own text. Its first part is d and up to three digits, so 2
    // to 4 characters: taking 4 for every key gives the fewest that fit, taking 2 the most.
    EXPECT_GE(stored, RTC::ConfigStore::kMaxRemoteBytes / (perKey + 4 + tail.size()));
    EXPECT_LE(stored, RTC::ConfigStore::kMaxRemoteBytes / (perKey + 2 + tail.size()));
    // A key set again keeps the nodes it created counted, no more.
    EXPECT_TRUE(store.setFromRemote("d0" + tail, "v", noReplyBound, why)) << why;
    // The store has just refused another key of this depth, so there would be no room if either of
    // these two calls charged the 64 nodes again.
    EXPECT_TRUE(store.setFromRemote("d0" + tail, "", noReplyBound, why)) << why;
  }
}
