// compd as its user meets it: the command lines it refuses, the lines it
// prints on start, the reference file it leaves, and the stop signals that
// end it with its names unbound.

#include "StartupReport.h"

#include <testkit/ChildProcess.h>
#include <testkit/ManagerOptions.h>
#include <testkit/NameLookup.h>
#include <testkit/NameServer.h>
#include <testkit/Network.h>
#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
  using testkit::ChildProcess;
  using testkit::TempDir;

  int exitStatus(ChildProcess& child)
  {
    const std::optional<int> status = child.wait();
    if (!status)
      {
        return -1;
      }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }

  int entriesStartingWith(const TempDir& dir, const std::string& prefix)
  {
    int count = 0;
    if (DIR* entries = ::opendir(dir.path().c_str()))
      {
        while (dirent* entry = ::readdir(entries))
          {
            count += std::string(entry->d_name).rfind(prefix, 0) == 0 ? 1 : 0;
          }
        ::closedir(entries);
      }
    return count;
  }

  std::string hostName()
  {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
  }

  // compd with the test manager's options (loopback, its files in dir, no
  // automatic shutdown, naming only when asked for) followed by options.
  std::unique_ptr<ChildProcess>
  startCompd(const TempDir& dir, const std::vector<std::string>& options, bool naming = false)
  {
    std::vector<std::string> argv = {COMPD_PATH};
    testkit::ManagerOptions manager;
    manager.naming = naming;
    const std::vector<std::string> base = testkit::managerOptions(dir.path(), manager);
    argv.insert(argv.end(), base.begin(), base.end());
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<ChildProcess>(argv);
  }

  TEST(CompdCommandLine, RefusesWhatItCannotUseInOneLine)
  {
    TempDir dir;
    struct Case
    {
      std::vector<std::string> args;
      std::string says;
    };
    const std::vector<Case> cases = {
      {{"-x"}, "unknown option \"-x\""},
      {{"-adx"}, "unknown option \"-x\""},
      {{"--verbose"}, "unknown option \"--verbose\""},
      {{"-p", "abc"}, "-p needs a port number (0 to 65535), not \"abc\""},
      {{"-p28x"}, "-p needs a port number (0 to 65535), not \"28x\""},
      {{"-p", "65536"}, "-p needs a port number (0 to 65535), not \"65536\""},
      {{"-p"}, "-p needs an argument"},
      {{"-o", "naming.enable"}, "-o needs key:value, not \"naming.enable\""},
      {{"-o", ":YES"}, "-o needs key:value, not \":YES\""},
      {{"-d", "extra"}, "unexpected argument \"extra\""},
      {{"-d", "--", "extra"}, "unexpected argument \"extra\""},
      {{"-f", dir.file("missing.conf")},
       "cannot read the configuration file \"" + dir.file("missing.conf") +
         "\": No such file or directory"},
      {{"-f", dir.path()},
       "cannot read the configuration file \"" + dir.path() + "\": Is a directory"},
      {{"-f", dir.write("stray.conf", "# a comment\n\nlogger.enable: NO\n"
                                      "corba.args = -ORBtraceLevel 0\n"
                                      "naming.formats \\\n  %n.rtc\n  naming.enableNO\n")},
       "line 7 of the configuration file \"" + dir.file("stray.conf") +
         "\" is not \"key: value\": \"naming.enableNO\""},
      {{"-f", dir.write("keyless.conf", "logger.enable: NO\n: value\n")},
       "line 2 of the configuration file \"" + dir.file("keyless.conf") +
         "\" is not \"key: value\": \": value\""},
    };
    for (const Case& c : cases)
      {
        std::vector<std::string> argv = {COMPD_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        ChildProcess compd(argv);
        EXPECT_EQ(exitStatus(compd), 2);
        EXPECT_EQ(compd.output(), "compd: " + c.says + " (compd -h shows the usage)\n");
      }
  }

  TEST(CompdCommandLine, HelpPrintsTheUsage)
  {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-d", "-h", "-x"}})
      {
        std::vector<std::string> argv = {COMPD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(args.front());
        ChildProcess compd(argv);
        EXPECT_EQ(exitStatus(compd), 0);
        EXPECT_EQ(compd.output().rfind("Usage: compd [-a] [-d]", 0), 0u) << compd.output();
      }
    // What a user cannot see otherwise: the default reference file, and
    // that a master listens at the master port on every interface.
    ChildProcess compd({COMPD_PATH, "-h"});
    EXPECT_EQ(exitStatus(compd), 0);
    const std::string usage = compd.output();
    for (const char* said :
         {"the reference file (/var/log/rtcmanager.ref)",
          "A master also listens at the\n                port of \"corba.master_manager\" (2810) "
          "on every interface, even\n                when corba.endpoints names only 127.0.0.1"})
      {
        EXPECT_NE(usage.find(said), std::string::npos) << said << "\n" << usage;
      }
  }

  // /proc/net/tcp and tcp6 as the kernel writes them: one socket of this
  // process (inode 100) listening on 127.0.0.1:2810, one (101) on every
  // IPv6 and IPv4 address at port 2811, one (102) on ::1 at port 2812; a
  // connected socket (103) and another process's listener (999).
  TEST(CompdReport, NamesTheSocketsThisProcessListensOn)
  {
    const std::string head4 = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                              "tm->when retrnsmt   uid  timeout inode\n";
    const std::string head6 = "  sl  local_address                         remote_address"
                              "                        st tx_queue rx_queue tr tm->when "
                              "retrnsmt   uid  timeout inode\n";
    const std::string rest = " 00000000:00000000 00:00000000 00000000  1000        0 ";
    const std::string tcp4 =
      head4 + "   0: 0100007F:0AFA 00000000:0000 0A" + rest + "100 1 0 100 0 0 10 0\n" +
      "   1: 0100007F:9C40 0100007F:0AFA 01" + rest + "103 1 0 100 0 0 10 0\n" +
      "   2: 00000000:0AFE 00000000:0000 0A" + rest + "999 1 0 100 0 0 10 0\n";
    const std::string zero6 = "00000000000000000000000000000000";
    const std::string tcp6 = head6 + "   0: " + zero6 + ":0AFB " + zero6 + ":0000 0A" + rest +
                             "101 1 0 100 0 0 10 0\n" +
                             "   1: 00000000000000000000000001000000:0AFC " + zero6 + ":0000 0A" +
                             rest + "102 1 0 100 0 0 10 0\n";

    struct Case
    {
      const char* what;
      std::set<unsigned long> own;
      std::string expected;
    };
    const std::vector<Case> cases = {
      {"one address", {100}, "127.0.0.1:2810"},
      {"every address", {101}, "every interface, port 2811"},
      {"IPv6 loopback", {102}, "[::1]:2812"},
      {"several, IPv6 first",
       {100, 101, 102},
       "every interface, port 2811, [::1]:2812, 127.0.0.1:2810"},
      {"connected and foreign sockets are not listed", {103}, ""},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compd::describeListeners(tcp4, tcp6, c.own), c.expected);
      }

    // /proc/net/unix: a listening socket of this process (200) with a
    // path, a connected one (201), an unnamed listener (202) and another
    // process's listener (999).
    const std::string unixTable =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 200 /tmp/omni-me/1-2\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 201 /tmp/omni-me/1-2\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 202\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 999 /tmp/other\n";
    EXPECT_EQ(compd::describeUnixListeners(unixTable, {200, 201, 202}),
              "unix socket /tmp/omni-me/1-2");
    EXPECT_EQ(compd::describeUnixListeners(unixTable, {201, 202}), "");
  }

  // Same-host peers: a unix socket named in "corba.endpoints", or made by
  // "corba.local_socket" beside TCP and published in the references.
  TEST(Compd, ListensOnAUnixSocketBesideTcp)
  {
    TempDir dir;
    const std::string address = "127.0.0.1:" + std::to_string(testkit::freePort());
    const std::string socket = dir.file("Manager.sock");
    {
      std::unique_ptr<ChildProcess> compd =
        startCompd(dir, {"-o", "corba.endpoints:giop:tcp:" + address + ",giop:unix:" + socket});
      ASSERT_TRUE(compd->waitForOutput("compd: listening on")) << compd->output();
      EXPECT_NE(compd->output().find("compd: listening on " + address + ", unix socket " + socket +
                                     "\n"),
                std::string::npos)
        << compd->output();
      compd->signal(SIGTERM);
      EXPECT_EQ(exitStatus(*compd), 0) << compd->output();
    }
    std::unique_ptr<ChildProcess> compd =
      startCompd(dir, {"-o", "corba.endpoints:" + address, "-o", "corba.local_socket:YES"});
    ASSERT_TRUE(compd->waitForOutput("compd: listening on")) << compd->output();
    EXPECT_NE(compd->output().find("compd: listening on " + address + ", unix socket /"),
              std::string::npos)
      << compd->output();
    std::string ior = testkit::readFile(dir.file("ref"));
    ior.erase(ior.find_last_not_of("\r\n") + 1);
    ChildProcess catior({"catior", ior});
    ASSERT_TRUE(catior.wait().has_value());
    EXPECT_NE(catior.output().find("TAG_OMNIORB_UNIX_TRANS"), std::string::npos) << catior.output();
    EXPECT_NE(catior.output().find("127.0.0.1"), std::string::npos) << catior.output();
    compd->signal(SIGTERM);
    EXPECT_EQ(exitStatus(*compd), 0) << compd->output();
  }

  TEST(Compd, SaysWhereItsLogReferenceAndSocketAreAndNamesAMissingModule)
  {
    TempDir dir;
    const int port = testkit::freePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string nowhere = dir.file("nowhere");
    std::unique_ptr<ChildProcess> compd =
      startCompd(dir, {"-o", "corba.endpoints:" + address, "-o",
                       "manager.modules.load_path:" + dir.path() + "," + nowhere, "-o",
                       "manager.modules.preload:Mistyped.so"});
    ASSERT_TRUE(compd->waitForOutput("compd: listening on")) << compd->output();
    EXPECT_EQ(compd->output().rfind("compd: log in " + dir.file("rtc.log") + "\n" +
                                      "compd: reference in " + dir.file("ref") + "\n" +
                                      "compd: listening on " + address + "\n",
                                    0),
              0u)
      << compd->output();

    // The load path that does not exist and the preload failure, which
    // says which module and where it was looked for: one line each, in
    // the log and on compd's terminal.
    for (const std::string& failure : {"load path " + nowhere + " does not exist",
                                       "preload Mistyped.so: no such module in the load paths " +
                                         dir.path() + ", " + nowhere + " (which does not exist)"})
      {
        EXPECT_TRUE(compd->waitForOutput("compd: start-up request failed: " + failure + "\n"))
          << compd->output();
        EXPECT_NE(testkit::readFile(dir.file("rtc.log")).find(failure), std::string::npos);
      }
    EXPECT_EQ(compd->output().find("Empty file name"), std::string::npos) << compd->output();

    // What works goes on: the manager runs, and a stop is a success.
    compd->signal(SIGTERM);
    EXPECT_EQ(exitStatus(*compd), 0);
    EXPECT_NE(compd->output().find("compd: shut down\n"), std::string::npos) << compd->output();
  }

  // A mistyped component name at start is named on the terminal, one line
  // per failed request; a manager left with no component says why it ends
  // (here its one component exits by itself once active, and its deletion
  // leaves none), and as a request failed, its exit status says so.
  TEST(Compd, NamesAStartUpMistakeAndWhyItEnds)
  {
    TempDir dir;
    std::unique_ptr<ChildProcess> compd =
      startCompd(dir, {"-o", "manager.modules.load_path:" TESTCOMP_DIR, "-o",
                       "manager.modules.preload:TestComp.so", "-o",
                       "manager.components.precreate:TestCmop,TestComp", "-o",
                       "manager.components.preactivation:TestCmop0,TestComp0", "-o",
                       "example.TestComp.test.exit_on_execute:YES"});
    EXPECT_EQ(exitStatus(*compd), 3) << compd->output();
    const std::string out = compd->output();
    for (const std::string line :
         {"compd: start-up request failed: precreate TestCmop: no factory and no loadable module "
          "provides the component type TestCmop (factories: ",
          "compd: start-up request failed: preactivation TestCmop0: no component of that name "
          "(components: TestComp0)\n",
          "compd: no component is running; shutting down\n"
          "compd: shut down\n"})
      {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
      }
    // The steps that led there stay in the log: a missing factory is
    // looked for among the loadable modules first.
    EXPECT_EQ(out.find("Factory not found"), std::string::npos) << out;
    EXPECT_NE(testkit::readFile(dir.file("rtc.log")).find("No module for TestCmop"),
              std::string::npos);
    // Error records only, each on one line of its own.
    EXPECT_EQ(out.find("compd: INFO"), std::string::npos) << out;
    EXPECT_EQ(out.find("compd: TRACE"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b"), std::string::npos) << out;
  }

  TEST(Compd, PortInUseEndsItWithAnError)
  {
    testkit::NameServer busy;
    ASSERT_TRUE(busy.start()) << busy.log();
    TempDir dir;
    std::unique_ptr<ChildProcess> compd =
      startCompd(dir, {"-o", "corba.endpoints:" + busy.address()});
    EXPECT_EQ(exitStatus(*compd), 1);
    EXPECT_NE(compd->output().find("compd: the ORB did not start"), std::string::npos)
      << compd->output();
  }

  // The reference file is written over a regular file or where nothing is;
  // anything else the path names stays as it was.
  TEST(Compd, ReferenceFileReplacesOnlyARegularFile)
  {
    struct Case
    {
      const char* what;
      std::function<void(const TempDir&, const std::string& path)> make;
      bool written;
      mode_t typeAfter;
    };
    const std::vector<Case> cases = {
      {"nothing there", [](const TempDir&, const std::string&) {}, true, S_IFREG},
      {"a regular file of an earlier manager",
       [](const TempDir& dir, const std::string&) { dir.write("target", "IOR:00\n"); }, true,
       S_IFREG},
      {"a FIFO", [](const TempDir&, const std::string& path) { ::mkfifo(path.c_str(), 0600); },
       false, S_IFIFO},
      {"a directory", [](const TempDir&, const std::string& path) { ::mkdir(path.c_str(), 0700); },
       false, S_IFDIR},
      {"a link to a file",
       [](const TempDir& dir, const std::string& path) {
         ::symlink(dir.write("linked", "kept\n").c_str(), path.c_str());
       },
       false, S_IFLNK},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("target");
        c.make(dir, path);
        std::unique_ptr<ChildProcess> compd =
          startCompd(dir, {"-o", "manager.refstring_path:" + path});
        ASSERT_TRUE(compd->waitForOutput("compd: listening on")) << compd->output();

        struct stat after;
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.typeAfter);
        const std::string log = testkit::readFile(dir.file("rtc.log"));
        if (c.written)
          {
            EXPECT_NE(compd->output().find("compd: reference in " + path + "\n"), std::string::npos)
              << compd->output();
            EXPECT_EQ(testkit::readFile(path).rfind("IOR:", 0), 0u);
            EXPECT_GT(testkit::readFile(path).size(), 10u);
          }
        else
          {
            EXPECT_NE(compd->output().find("compd: reference not written to " + path +
                                           " (see the log)\n"),
                      std::string::npos)
              << compd->output();
            EXPECT_NE(log.find("Manager reference file " + path +
                               " not written: not a regular file"),
                      std::string::npos)
              << log;
          }
        EXPECT_EQ(testkit::readFile(dir.file("linked")), c.typeAfter == S_IFLNK ? "kept\n" : "");
        // Nothing written aside is left behind either.
        EXPECT_EQ(entriesStartingWith(dir, "target."), 0);
        compd->signal(SIGINT);
        EXPECT_EQ(exitStatus(*compd), 0) << compd->output();
      }
  }

  // SIGINT, SIGTERM and SIGHUP each run the whole shutdown, also when the
  // signal comes while the manager is still starting: the manager's name
  // and its component's name leave the name server, and compd exits 0.
  TEST(Compd, StopSignalsShutDownAndLeaveNoNameBehind)
  {
    // A hang-up ignored here would be inherited, and compd keeps an ignored
    // hang-up ignored.
    std::signal(SIGHUP, SIG_DFL);
    testkit::NameServer ns;
    ASSERT_TRUE(ns.start()) << ns.log();
    const std::string context = hostName() + ".host_cxt/";
    struct Case
    {
      const char* what;
      int signal;
      bool duringStart;
    };
    const std::vector<Case> cases = {
      {"SIGINT when running", SIGINT, false},  {"SIGTERM when running", SIGTERM, false},
      {"SIGHUP when running", SIGHUP, false},  {"SIGTERM while starting", SIGTERM, true},
      {"SIGHUP while starting", SIGHUP, true},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A master listens at its master port too: the same loopback one.
        const std::string address = "127.0.0.1:" + std::to_string(testkit::freePort());
        std::vector<std::string> options = testkit::namingOptions({&ns});
        options.insert(options.end(), {"-d", "-o", "corba.endpoints:" + address, "-o",
                                       "corba.master_manager:" + address});
        if (c.duringStart)
          {
            // Its init function sends the signal while the manager
            // preloads it; its name is bound by then.
            options.insert(options.end(), {"-o", "manager.modules.load_path:" STOP_MODULE_DIR, "-o",
                                           "manager.modules.preload:StopOnLoad.so", "-o",
                                           "test.stop_signal:" + std::to_string(c.signal)});
          }
        else
          {
            options.insert(options.end(), {"-o", "manager.modules.load_path:" TESTCOMP_DIR, "-o",
                                           "manager.modules.preload:TestComp.so", "-o",
                                           "manager.components.precreate:TestComp"});
          }
        std::unique_ptr<ChildProcess> compd = startCompd(dir, options, true);
        const std::string log = dir.file("rtc.log");
        if (!c.duringStart)
          {
            ASSERT_TRUE(testkit::waitFor(
              [&] {
                CORBA::Object_var manager = testkit::resolve(ns, context + "manager.mgr");
                CORBA::Object_var component = testkit::resolve(ns, context + "TestComp0.rtc");
                return !CORBA::is_nil(manager) && !CORBA::is_nil(component);
              },
              testkit::scaled(std::chrono::seconds(20))))
              << compd->output() << testkit::readFile(log);
            compd->signal(c.signal);
          }
        EXPECT_EQ(exitStatus(*compd), 0) << compd->output() << testkit::readFile(log);
        EXPECT_NE(testkit::readFile(log).find("Manager::shutdownNaming()"), std::string::npos);
        CORBA::Object_var manager = testkit::resolve(ns, context + "manager.mgr");
        CORBA::Object_var component = testkit::resolve(ns, context + "TestComp0.rtc");
        EXPECT_TRUE(CORBA::is_nil(manager));
        EXPECT_TRUE(CORBA::is_nil(component));
      }
  }
}
