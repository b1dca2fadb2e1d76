// The ORB of the manager: its options built from the configuration, where
// it listens, the addresses its references carry, and a failed start-up.

#include <vela/Manager.h>
#include <vela/detail/DefaultConfiguration.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/ChildProcess.h>
#include <testkit/Network.h>

#include "probe_run.h"

namespace
{
  // A manager object of its own, never initialised: only the option
  // builder is used, over a configuration the test writes.
  class OptionsManager : public RTC::Manager
  {
  public:
    // Loads the built-in defaults first, because no init() runs here to do it. The expected
    // strings depend on them: cases that leave corba.id unset still expect the omniORB forms, such
    // as giop:tcp.
    OptionsManager() { m_managerConfig.setDefaults(manager_defaults); }
    using RTC::Manager::createORBOptions;
    // Gives out the live configuration and not a copy, so what a case sets here is what
    // createORBOptions() reads afterwards.
    plinth::Properties& config() { return m_managerConfig; }
  };

  // One row of the option table: keys laid over the defaults, and the option string that must come
  // out of them.
  struct OptionsCase
  {
    const char* name;
    // Applied in this order with setProperty; a key that is not listed keeps its default.
    std::vector<std::pair<std::string, std::string>> keys;
    // Compared as a whole, so the order of the options and the blanks between them count too.
    std::string expected;
  };

  // Checks the text of the options without starting an ORB, so the hosts and ports in the table
  // need not exist or be free.
  TEST(ManagerOrb, OptionsFromArgumentsAndEndpoints)
  {
    // The message size and a call time-out of 10 s, unless "corba.args"
    // gives them.
    const std::string size = " -ORBgiopMaxMsgSize 67108864 -ORBclientCallTimeOutPeriod 10000";
    // The rows fix the order of the result: corba.args, then the size and time-out not given
    // there, then endpoints, then what is published. A master's port comes before the configured
    // endpoints and a local socket after them. For example, is_master YES with master "localhost"
    // and endpoint "h:1" gives giop:tcp::2810, then giop:tcp:h:1. The endpoint "all" adds no
    // -ORBendPoint, just the publishing option.
    const std::vector<OptionsCase> cases = {
      {"no endpoint, not a master",
       {{"corba.args", "-ORBtraceLevel 10"}},
       "-ORBtraceLevel 10" + size},
      {"the message size given in corba.args stays",
       {{"corba.args", "-ORBgiopMaxMsgSize 1000"}},
       "-ORBgiopMaxMsgSize 1000 -ORBclientCallTimeOutPeriod 10000"},
      {"the call time-out given in corba.args stays",
       {{"corba.args", "-ORBclientCallTimeOutPeriod 2000"}},
       "-ORBclientCallTimeOutPeriod 2000 -ORBgiopMaxMsgSize 67108864"},
      {"endpoints in order",
       {{"corba.endpoints", "host1:1000, host2:2000"}},
       size + " -ORBendPoint giop:tcp:host1:1000 -ORBendPoint giop:tcp:host2:2000"},
      {"corba.endpoint after corba.endpoints",
       {{"corba.endpoints", "a:1"}, {"corba.endpoint", "b:2"}},
       size + " -ORBendPoint giop:tcp:a:1 -ORBendPoint giop:tcp:b:2"},
      {"a host alone listens on any port",
       {{"corba.endpoint", "host1"}},
       size + " -ORBendPoint giop:tcp:host1:"},
      {"all addresses are published",
       {{"corba.endpoint", "all"}},
       size + " -ORBendPointPublish all(addr)"},
      {"lower case for omniORB",
       {{"corba.endpoint", "HOST1:1000"}},
       size + " -ORBendPoint giop:tcp:host1:1000"},
      {"TAO keeps the case, one blank before each",
       {{"corba.id", "TAO"}, {"corba.endpoints", "HOST1:1000,h2:2"}},
       size + " -ORBEndPoint iiop://HOST1:1000 -ORBEndPoint iiop://h2:2"},
      {"MICO",
       {{"corba.id", "MICO"}, {"corba.endpoint", "HOST1:1000"}},
       size + " -ORBIIOPAddr inet:HOST1:1000"},
      {"an unknown ORB gets no endpoint", {{"corba.id", "other"}, {"corba.endpoint", "h:1"}}, size},
      {"master port once",
       {{"manager.is_master", "YES"},
        {"corba.master_manager", "localhost:2810"},
        {"corba.endpoints", ":2810"}},
       size + " -ORBendPoint giop:tcp::2810"},
      {"master port first; no port given means 2810",
       {{"manager.is_master", "YES"},
        {"corba.master_manager", "localhost"},
        {"corba.endpoint", "h:1"}},
       size + " -ORBendPoint giop:tcp::2810 -ORBendPoint giop:tcp:h:1"},
      {"master port already listened at on one address",
       {{"manager.is_master", "YES"},
        {"corba.master_manager", "127.0.0.1:2811"},
        {"corba.endpoints", "127.0.0.1:2811"}},
       size + " -ORBendPoint giop:tcp:127.0.0.1:2811"},
      {"not a master unless the switch says YES",
       {{"manager.is_master", "maybe"}, {"corba.master_manager", "localhost:2811"}},
       size},
      {"alternate addresses: empty pieces and bad ones skipped",
       {{"corba.alternate_iiop_addresses", "10.0.0.1:2809,,bad,h:notaport,10.0.0.2:1"}},
       size + " -ORBendPointPublish addr,giop:tcp:10.0.0.1:2809,giop:tcp:10.0.0.2:1"},
      {"endpoints in the ORB's own form are taken as they stand",
       {{"corba.endpoints", "giop:tcp:127.0.0.1:2810, giop:unix:/tmp/Vela/Sock,GIOP:UNIX:"}},
       size + " -ORBendPoint giop:tcp:127.0.0.1:2810 -ORBendPoint giop:unix:/tmp/Vela/Sock"
              " -ORBendPoint giop:unix:"},
      {"a socket path with a blank is skipped",
       {{"corba.endpoints", "giop:unix:/tmp/a b,h:1"}},
       size + " -ORBendPoint giop:tcp:h:1"},
      {"a local socket beside TCP on any port",
       {{"corba.local_socket", "YES"}},
       size + " -ORBendPoint giop:tcp:: -ORBendPoint giop:unix:"},
      {"a local socket beside the endpoints",
       {{"corba.local_socket", "yes"}, {"corba.endpoints", "127.0.0.1:1"}},
       size + " -ORBendPoint giop:tcp:127.0.0.1:1 -ORBendPoint giop:unix:"},
      {"a local socket given already is not added again",
       {{"corba.local_socket", "YES"}, {"corba.endpoints", "127.0.0.1:1,giop:unix:/tmp/s"}},
       size + " -ORBendPoint giop:tcp:127.0.0.1:1 -ORBendPoint giop:unix:/tmp/s"},
      {"no local socket unless the switch says YES",
       {{"corba.local_socket", "maybe"}, {"corba.endpoints", "127.0.0.1:1"}},
       size + " -ORBendPoint giop:tcp:127.0.0.1:1"},
      {"alternate addresses join the publishing of all addresses",
       {{"corba.endpoint", "all"}, {"corba.alternate_iiop_addresses", "10.0.0.1:2809"}},
       size + " -ORBendPointPublish all(addr),giop:tcp:10.0.0.1:2809"},
    };
    for (const OptionsCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        // A new manager for each row, so that keys set by one row, such as corba.id, cannot leak
        // into the next.
        OptionsManager manager;
        for (const auto& kv : c.keys)
          {
            manager.config().setProperty(kv.first, kv.second);
          }
        EXPECT_EQ(manager.createORBOptions(), c.expected);
      }
  }

  // Runs a real manager process for each of the two keys and connects to the port from outside,
  // where the table above looks at the option text alone.
  TEST(ManagerOrb, ListensWhereTheEndpointKeysSay)
  {
    for (const char* key : {"corba.endpoints", "corba.endpoint"})
      {
        SCOPED_TRACE(key);
        // Chosen anew in each pass, so the second process does not depend on the first one's port
        // being released.
        const int port = testkit::freePort();
        const std::string endpoint = "127.0.0.1:" + std::to_string(port);
        // The other key empty, so that only this one gives an endpoint.
        probe::ProbeRun run("thread", {"-o", "corba.endpoints:", "-o", "corba.endpoint:", "-o",
                                       std::string(key) + ":" + endpoint});
        // The port is tried after the probe reports ready; before that a closed port would say
        // nothing about the endpoint key.
        ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
        EXPECT_TRUE(testkit::portOpen(port));
        run.child().signal(SIGINT);
        ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
      }
  }

  // Follows the alternate addresses into a reference the running manager hands out, and not just
  // into its options. The blank after the comma in the list must not end up in an address.
  TEST(ManagerOrb, ReferencesCarryTheAlternateAddresses)
  {
    const int port = testkit::freePort();
    probe::ProbeRun run("ior", {"-o", "corba.endpoints:127.0.0.1:" + std::to_string(port), "-o",
                                "corba.alternate_iiop_addresses:10.0.0.1:2809, 10.0.0.2:1"});
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    const std::string out = run.child().output();
    const std::string::size_type at = out.find("ior: ");
    ASSERT_NE(at, std::string::npos) << out;
    // "ior: " is 5 characters long, so the reference starts at at + 5 and runs to the end of the
    // line. With "ior: IOR:01" at 0 the newline is at 11, and 11 - 0 - 5 = 6 characters are taken.
    const std::string ior = out.substr(at + 5, out.find('\n', at) - at - 5);
    // The process can end before the decoding: the addresses are in the text of the reference, and
    // catior needs no server to read them.
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();

    testkit::ChildProcess catior({"catior", ior});
    ASSERT_TRUE(catior.wait().has_value());
    const std::string decoded = catior.output();
    // catior prints host and port with a blank between them, hence no colon in the text looked
    // for. The alternates come as tagged components beside this main address.
    EXPECT_NE(decoded.find("127.0.0.1 " + std::to_string(port)), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("TAG_ALTERNATE_IIOP_ADDRESS 10.0.0.1 2809"), std::string::npos)
      << decoded;
    EXPECT_NE(decoded.find("TAG_ALTERNATE_IIOP_ADDRESS 10.0.0.2 1"), std::string::npos) << decoded;
  }

  TEST(ManagerOrb, RefusedOptionIsLoggedAndStartUpGoesOn)
  {
    // The text of corba.args goes to the ORB as it stands, so an option omniORB does not know
    // makes its initialisation fail.
    probe::ProbeRun run("idle", {"-o", "corba.args:-ORBnoSuchOption 1"});
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
    // Read after the process has ended, so that the records of the shutdown are in it as well.
    const std::string log = run.log();
    EXPECT_NE(log.find("Exception: Caught unknown exception in initORB()."), std::string::npos)
      << log;
    // Shows that the shutdown ran through to closing the logger although the ORB never came up.
    EXPECT_NE(log.find("Manager::shutdownLogger()"), std::string::npos) << log;
  }

  // The manager leaves the process-wide COMM_FAILURE handler to the
  // program: one the program installed before the manager started, and
  // one it installed after, is called on a COMM_FAILURE of a call on its
  // own reference (to a server that closes every connection). The
  // framework's own references carry a handler of their own (the peer
  // restart, test_port_peers).
  TEST(ManagerOrb, TheProgramsCommFailureHandlerStays)
  {
    probe::ProbeRun run("own-handler", {});
    // Both results have to be printed before this line, since the output is taken once, right
    // after it.
    ASSERT_TRUE(run.child().waitForOutput("probe: ready")) << run.child().output();
    const std::string out = run.child().output();
    EXPECT_NE(out.find("call: COMM_FAILURE, handler installed before the manager: 1"),
              std::string::npos)
      << out;
    EXPECT_NE(out.find("call: COMM_FAILURE, handler installed after the manager: 1"),
              std::string::npos)
      << out;
    run.child().signal(SIGINT);
    ASSERT_TRUE(run.exitsCleanly()) << run.child().output();
  }
}
