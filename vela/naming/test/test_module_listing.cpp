// The loadable-module listing, asked of a compd manager over CORBA as a
// tool would: the manager runs the profiler compprof on every module file
// of its load paths, and creates a component of a type that it has not
// loaded from the module that the listing names.

#include "CompdRun.h"

#include <testkit/ChildProcess.h>
#include <testkit/ManagerProcess.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
  using naming_test::CompdRun;
  using naming_test::valueOf;
  using testkit::occurrences;

  const std::string kTestComp = TEST_COMP_DIR "/TestComp.so";

  bool exists(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  void copyFile(const std::string& from, const std::string& to)
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good()) << to;
  }

  // "module_file_name" -> "module_file_path" of each listed module; a name
  // listed twice shows as a count below the number of entries.
  struct ModuleTable
  {
    std::map<std::string, std::string> paths;
    std::map<std::string, int> counts;
    std::map<std::string, std::string> ids;
    std::map<std::string, std::string> descriptions;
    std::map<std::string, std::string> vendors;
  };

  ModuleTable list(Vela::Manager_ptr manager)
  {
    ModuleTable listing;
    Vela::ModuleProfileList_var modules = manager->get_loadable_modules();
    for (CORBA::ULong i = 0; i < modules->length(); ++i)
      {
        const SDOPackage::NVList& props = modules[i].properties;
        const std::string name = valueOf(props, "module_file_name").value_or("<none>");
        listing.paths[name] = valueOf(props, "module_file_path").value_or("<none>");
        listing.ids[name] = valueOf(props, "implementation_id").value_or("<none>");
        listing.descriptions[name] = valueOf(props, "description").value_or("<none>");
        listing.vendors[name] = valueOf(props, "vendor").value_or("<none>");
        ++listing.counts[name];
      }
    return listing;
  }

  TEST(Compprof, PrintsTheProfileOfTheModulesType)
  {
    // Started from the module's directory, as the listing's relative load
    // paths make it.
    ASSERT_EQ(::access(kTestComp.c_str(), R_OK), 0);
    testkit::ChildProcess inDir(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" ./TestComp.so", TEST_COMP_DIR, COMPPROF_PATH});
    const std::optional<int> status = inDir.wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << inDir.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << inDir.output();
    const std::string out = inDir.output();
    for (const char* line :
         {"implementation_id: TestComp\n", "type_name: TestComp\n", "vendor: Vela\n",
          "category: example\n", "version: 1.0\n", "conf.default.gain: 1\n"})
      {
        EXPECT_EQ(occurrences(out, line), 1) << line << out;
      }

    // Not a module, or no argument: nothing on standard output, an error.
    testkit::TempDir dir;
    const std::string junk = dir.write("junk.so", "not a library\n");
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{COMPPROF_PATH, junk}, {COMPPROF_PATH}})
      {
        testkit::ChildProcess bad(argv);
        const std::optional<int> end = bad.wait();
        ASSERT_TRUE(end && WIFEXITED(*end));
        EXPECT_NE(WEXITSTATUS(*end), 0);
        EXPECT_EQ(bad.output().find("implementation_id"), std::string::npos) << bad.output();
      }
  }

  // What a user types to learn the program, and why a module does not load.
  TEST(Compprof, PrintsItsUsageAndSaysWhyAModuleDoesNotLoad)
  {
    testkit::ChildProcess help({COMPPROF_PATH, "-h"});
    const std::optional<int> helped = help.wait();
    ASSERT_TRUE(helped && WIFEXITED(*helped));
    EXPECT_EQ(WEXITSTATUS(*helped), 0);
    EXPECT_EQ(help.output().rfind("Usage: compprof <module file>\n", 0), 0u) << help.output();

    testkit::TempDir dir;
    const std::string junk = dir.write("junk.so", "not a library\n");
    // A library without the init function its file name calls for.
    const std::string other = dir.file("Other.so");
    testkit::ChildProcess copy({"/bin/cp", kTestComp, other});
    ASSERT_TRUE(copy.wait());
    struct Case
    {
      std::string module;
      std::string says;
    };
    const std::vector<Case> cases = {
      {junk, "compprof: " + junk + " could not be loaded: Module file " + junk +
               " load failed: " + junk + ": "},
      {other,
       "compprof: " + other + " could not be loaded: Specified symbol OtherInit not found.\n"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.module);
        testkit::ChildProcess bad({COMPPROF_PATH, c.module});
        const std::optional<int> end = bad.wait();
        ASSERT_TRUE(end && WIFEXITED(*end));
        EXPECT_EQ(WEXITSTATUS(*end), 1);
        EXPECT_EQ(bad.output().rfind(c.says, 0), 0u) << bad.output();
      }
  }

  TEST(ModuleListing, ListsEachModuleOnceRunsNothingTwiceAndCreatesFromIt)
  {
    // Modules whose names a shell would run (their init functions are
    // named after them), and TestComp.
    testkit::TempDir mods;
    const std::map<std::string, std::string> modules = {
      {"a$(touch x).so", "OddComp"},
      {"q'uo`te\"s.so", "OddComp"},
      {"bl ank; rm -rf x.so", "OddComp"},
      {"TestComp.so", "TestComp"},
    };
    for (const auto& module : modules)
      {
        copyFile(module.second == "TestComp" ? kTestComp : std::string(ODD_NAMES_PATH),
                 mods.file(module.first));
      }
    mods.write("junk.so", "not a library\n");
    copyFile(kTestComp, mods.file("TestComp.so.bak"));
    copyFile(kTestComp, mods.file("TestComp.SO"));

    // The language's directories reach the same files as the general load
    // path, written another way; one of its entries is empty. A second
    // language has no suffixes.
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o", "manager.supported_languages:C++, Bare",
                          "-o", "manager.modules.Bare.load_paths:" + mods.path(), "-o",
                          "manager.modules.C++.suffixes:so", "-o",
                          "manager.modules.C++.load_paths:" + mods.path() + "/.,," + mods.path(),
                          "-o", "manager.modules.C++.profile_cmd:" COMPPROF_PATH, "-o",
                          "manager.modules.load_path:" + mods.path()});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    const ModuleTable first = list(manager.in());
    EXPECT_EQ(first.counts.size(), modules.size()) << compd.log();
    for (const auto& module : modules)
      {
        const std::string& name = module.first;
        SCOPED_TRACE(name);
        EXPECT_EQ(first.counts.count(name) ? first.counts.at(name) : 0, 1);
        ASSERT_EQ(first.paths.count(name), 1u);
        EXPECT_EQ(first.paths.at(name), mods.path() + "/./" + name);
        EXPECT_EQ(first.ids.at(name), module.second);
        if (module.second == "OddComp")
          {
            // Long lines and values with ':' arrive whole.
            EXPECT_EQ(first.descriptions.at(name).size(), 640u);
            EXPECT_EQ(first.descriptions.at(name).substr(630), "0123456789");
            EXPECT_EQ(first.vendors.at(name), "Vela: test modules");
          }
      }
    // The profiler ran once per file: four modules and the file that is
    // none, which is not kept.
    const std::string done = "compprof cmd sub process done.";
    EXPECT_EQ(occurrences(compd.log(), done), 5) << compd.log();
    EXPECT_EQ(occurrences(compd.log(), "Given load path is empty"), 1);
    // No shell saw a file name.
    EXPECT_FALSE(exists(mods.file("x")));
    EXPECT_FALSE(exists("x"));

    // Again: the same list, and only the file that is no module is
    // profiled again.
    const ModuleTable second = list(manager.in());
    EXPECT_EQ(second.paths, first.paths);
    EXPECT_EQ(second.counts, first.counts);
    EXPECT_EQ(occurrences(compd.log(), done), 6) << compd.log();

    // A file that is gone drops out.
    const std::string gone = "bl ank; rm -rf x.so";
    ASSERT_EQ(::unlink(mods.file(gone).c_str()), 0);
    const ModuleTable third = list(manager.in());
    EXPECT_EQ(third.paths.count(gone), 0u);
    EXPECT_EQ(third.paths.size(), modules.size() - 1);

    // A type that no factory serves is created from the module that the
    // listing names; the second instance finds the factory directly.
    EXPECT_EQ(occurrences(compd.log(), "loadable modules found"), 0);
    for (const char* instance : {"TestComp0", "TestComp1"})
      {
        RTC::RTObject_var comp = manager->create_component("TestComp");
        ASSERT_FALSE(CORBA::is_nil(comp)) << compd.log();
        RTC::ComponentProfile_var profile = comp->get_component_profile();
        EXPECT_STREQ(profile->instance_name.in(), instance);
      }
    const std::string log = compd.log();
    EXPECT_EQ(occurrences(log, "3 loadable modules found"), 1) << log;
    EXPECT_EQ(occurrences(log, "Factory not found: TestComp"), 1) << log;
    EXPECT_EQ(occurrences(log, "Loading module: TestComp.so"), 1) << log;
    Vela::ModuleProfileList_var loaded = manager->get_loaded_modules();
    ASSERT_EQ(loaded->length(), 1u);

    // A type that no module carries.
    RTC::RTObject_var none = manager->create_component("NoSuchType");
    EXPECT_TRUE(CORBA::is_nil(none));
    EXPECT_NE(compd.log().find("No module for NoSuchType in loadable modules list"),
              std::string::npos);

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  TEST(ModuleListing, AProfilerThatHangsCostsTheListingItsBoundOnly)
  {
    // The hanging module's init function never returns, so neither does
    // its profiler; the listing answers within the caller's call time-out
    // with the other modules.
    testkit::TempDir mods;
    copyFile(HANGING_PATH, mods.file("Hanging.so"));
    copyFile(kTestComp, mods.file("TestComp.so"));
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o",
                          "manager.modules.C++.profile_cmd:" COMPPROF_PATH, "-o",
                          "manager.modules.load_path:" + mods.path()});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    ModuleTable listing;
    ASSERT_NO_THROW(listing = list(manager.in())) << compd.log();
    EXPECT_EQ(listing.counts.count("TestComp.so"), 1u) << compd.log();
    EXPECT_EQ(listing.counts.count("Hanging.so"), 0u) << compd.log();
    EXPECT_NE(compd.log().find("Hanging.so was stopped"), std::string::npos) << compd.log();

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  TEST(ModuleListing, AProfilerThatCannotStartIsNamedInTheLogWithTheModulesFolder)
  {
    testkit::TempDir mods;
    copyFile(kTestComp, mods.file("TestComp.so"));
    testkit::TempDir nowhere;
    const std::string missing = nowhere.file("no-such-profiler");
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o",
                          "manager.modules.C++.profile_cmd:" + missing + " --quiet", "-o",
                          "manager.modules.load_path:" + mods.path()});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    ModuleTable listing;
    ASSERT_NO_THROW(listing = list(manager.in())) << compd.log();
    EXPECT_EQ(listing.counts.count("TestComp.so"), 0u) << compd.log();
    // The terminal keeps its word; the log names the command and the folder.
    EXPECT_NE(compd.child().output().find("popen faild\n"), std::string::npos)
      << compd.child().output();
    const std::string log = compd.log();
    EXPECT_NE(log.find("Profiler \"" + missing + "\" (manager.modules.C++.profile_cmd: \"" +
                       missing + " --quiet\") could not be started on the module " +
                       mods.file("TestComp.so") + " of the folder " + mods.path() + ":"),
              std::string::npos)
      << log;

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }
}

namespace
{
  // The files of a directory whose names start with prefix.
  std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix)
  {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0)
          {
            found.push_back(name);
          }
      }
    return found;
  }

  TEST(ModuleListing, AModuleOfTwoTypesIsListedUnderEachAndProfilersWriteNoLog)
  {
    // The profiler runs in a directory of its own (env -C), where a log
    // file of its would show.
    testkit::TempDir mods;
    testkit::TempDir work;
    copyFile(TWO_TYPES_PATH, mods.file("TwoTypes.so"));
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o",
                          "manager.modules.C++.profile_cmd:/usr/bin/env -C " + work.path() +
                            " " COMPPROF_PATH,
                          "-o", "manager.modules.load_path:" + mods.path()});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // One entry per type, each with the keys of a module's entry.
    Vela::ModuleProfileList_var modules = manager->get_loadable_modules();
    std::map<std::string, std::string> versions;
    for (CORBA::ULong i = 0; i < modules->length(); ++i)
      {
        const SDOPackage::NVList& props = modules[i].properties;
        EXPECT_EQ(valueOf(props, "module_file_name"), "TwoTypes.so");
        EXPECT_EQ(valueOf(props, "module_file_path"), mods.path() + "/TwoTypes.so");
        versions[valueOf(props, "implementation_id").value_or("<none>")] =
          valueOf(props, "version").value_or("<none>");
      }
    EXPECT_EQ(modules->length(), 2u) << compd.log();
    EXPECT_EQ(versions, (std::map<std::string, std::string>{{"TwoA", "1.0"}, {"TwoB", "2.0"}}));
    EXPECT_EQ(filesStartingWith(work.path(), "rtc"), std::vector<std::string>{});

    // Either type is created from the listing, the second one first.
    for (const char* type : {"TwoB", "TwoA"})
      {
        RTC::RTObject_var comp = manager->create_component(type);
        EXPECT_FALSE(CORBA::is_nil(comp)) << type << compd.log();
      }
    EXPECT_EQ(filesStartingWith(work.path(), "rtc"), std::vector<std::string>{});

    EXPECT_EQ(manager->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
  }

  // The processes whose command line holds text.
  std::vector<pid_t> processesRunning(const std::string& text)
  {
    std::vector<pid_t> found;
    // Processes come and go while /proc is read: an error ends the walk
    // instead of throwing out of a test that has threads to join.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error))
      {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
          {
            continue;
          }
        // A process that ends meanwhile reads as empty.
        const std::string line = testkit::readFile((entry.path() / "cmdline").string());
        if (line.find(text) != std::string::npos)
          {
            found.push_back(static_cast<pid_t>(std::stol(name)));
          }
      }
    return found;
  }

  TEST(ModuleListing, ListingsEndWithTheShutdownAndLeaveNoProfilerBehind)
  {
    // A profiler of a FIFO named like a module waits for a writer for
    // ever; four listings, each of which would wait out its bound in
    // turn, then an interrupt.
    testkit::TempDir mods;
    const std::string fifo = mods.file("Blocked.so");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o",
                          "manager.modules.C++.profile_cmd:" COMPPROF_PATH, "-o",
                          "manager.modules.load_path:" + mods.path()});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();

    // Joined however the test ends (a failed assertion returns early): the
    // listings end with the manager at the latest.
    struct Listings
    {
      std::vector<std::thread> threads;
      ~Listings()
      {
        for (std::thread& listing : threads)
          {
            if (listing.joinable())
              {
                listing.join();
              }
          }
      }
    } listings;
    for (int i = 0; i < 4; ++i)
      {
        listings.threads.emplace_back([&] {
          try
            {
              Vela::Manager_var manager = compd.manager();
              Vela::ModuleProfileList_var modules = manager->get_loadable_modules();
            }
          catch (const CORBA::Exception&)
            {
              // Cut off by the shutdown.
            }
        });
      }
    ASSERT_TRUE(testkit::waitFor([&] { return !processesRunning(fifo).empty(); })) << compd.log();
    compd.child().signal(SIGINT);
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output() << compd.log();
    for (std::thread& listing : listings.threads)
      {
        listing.join();
      }
    EXPECT_EQ(processesRunning(fifo), std::vector<pid_t>{});
    // A listing asked for once the shutdown had begun profiles nothing.
    EXPECT_NE(compd.log().find("the manager is shutting down"), std::string::npos) << compd.log();
  }

  TEST(ModuleListing, ManyFilesInADeepFolderAreListedWithinTheBoundAndAStopEndsTheListing)
  {
    // 1,200 module files (none a library: each costs a profiler all the
    // same) 18 folders deep, where resolving one path takes 18 steps.
    testkit::TempDir top;
    std::string deep = top.path();
    for (int level = 0; level < 18; ++level)
      {
        deep += "/level" + std::to_string(level);
      }
    std::filesystem::create_directories(deep);
    for (int i = 0; i < 1200; ++i)
      {
        std::ofstream(deep + "/m" + std::to_string(i) + ".so") << "not a library\n";
      }
    CompdRun compd(true, {"-o", "naming.enable:NO", "-o",
                          "manager.modules.C++.profile_cmd:" COMPPROF_PATH, "-o",
                          "manager.modules.load_path:" + deep});
    ASSERT_TRUE(compd.ready()) << compd.child().output() << compd.log();
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.log();

    // The listing's bound (8 s) holds the collection of the files too; the
    // margin covers the answer and the slow-down of this build.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(list(manager.in())) << compd.log();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(8) + testkit::scaled(std::chrono::milliseconds(1500)))
      << compd.log();

    // A stop while a listing collects or profiles those files ends it, and
    // the manager exits cleanly. Each listing traces its start twice (the
    // manager and its module manager).
    const int listed = occurrences(compd.log(), "getLoadableModules()");
    std::thread listing([&] {
      try
        {
          Vela::Manager_var again = compd.manager();
          Vela::ModuleProfileList_var modules = again->get_loadable_modules();
        }
      catch (const CORBA::Exception&)
        {
          // Cut off by the shutdown.
        }
    });
    const bool started = testkit::waitFor(
      [&] { return occurrences(compd.log(), "getLoadableModules()") >= listed + 2; });
    if (started)
      {
        compd.child().signal(SIGINT);
      }
    EXPECT_TRUE(compd.exitsCleanly()) << compd.child().output();
    listing.join();
    ASSERT_TRUE(started) << compd.log();
    EXPECT_EQ(compd.child().output().find("has not ended"), std::string::npos)
      << compd.child().output();
    EXPECT_EQ(processesRunning(deep), std::vector<pid_t>{});
  }
}
