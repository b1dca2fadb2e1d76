// Managers, naming and components on two test hosts: host a runs the name
// server and a master compd, host b a compd that publishes in a's name
// server. The test program looks at them from inside host a, as a tool on
// that host would.

#include "HostCompd.h"
#include "SkipWithoutHosts.h"

#include <vela/idl/Manager.hh>
#include <vela/idl/RTC.hh>

#include <testkit/ChildProcess.h>
#include <testkit/Hosts.h>
#include <testkit/ManagerOptions.h>
#include <testkit/NameLookup.h>
#include <testkit/NameServer.h>
#include <testkit/TempDir.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
  using namespace hosts_test;

  TEST(AcrossHosts, PublishedReferencesCarryTheAddressOfTheHostThatServesThem)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    const Host& a = hosts[0];
    const Host& b = hosts[1];
    HostA hostA(hosts);
    ASSERT_TRUE(hostA.up());

    // A port per case: the test's ORB keeps its connection to the manager
    // of the case before, which has ended, and a call on it would fail.
    struct Case
    {
      const char* what;
      int port;
      std::string endpoints;
    };
    const std::vector<Case> cases = {
      {"its own address", 2811, b.address + ":2811"},
      {"every address of the host (-p alone)", 2812, ":2812"},
      {"every address, published by the ORB (all)", 2813, "all"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = testkit::namingOptions({&hostA.ns});
        options.insert(options.end(), {"-o", "corba.endpoints:" + c.endpoints});
        HostCompd compdB(hosts, b, false, options, c.port);
        ASSERT_TRUE(compdB.ready()) << compdB.report();

        Vela::Manager_var managerB = compdB.manager();
        ASSERT_FALSE(CORBA::is_nil(managerB));
        RTC::RTObject_var comp = managerB->create_component("TestComp");
        ASSERT_FALSE(CORBA::is_nil(comp)) << compdB.log();
        RTC::ExecutionContext_var ec = ownedContext(comp.in());
        ASSERT_FALSE(CORBA::is_nil(ec));

        // What a tool on host a finds in the name server, and what the
        // managers publish otherwise.
        CORBA::Object_var boundComp = testkit::resolve(hostA.ns, componentName(b, "TestComp0"));
        ASSERT_FALSE(CORBA::is_nil(boundComp)) << compdB.log();
        EXPECT_TRUE(boundComp->_is_equivalent(comp.in()));
        CORBA::Object_var boundMaster = testkit::resolve(hostA.ns, managerName(a));
        ASSERT_FALSE(CORBA::is_nil(boundMaster)) << hostA.master.log();
        const std::string nsLoc = hostA.ns.corbaloc();
        CORBA::Object_var root = testkit::orb()->string_to_object(nsLoc.c_str());
        ASSERT_FALSE(root->_non_existent());

        struct Published
        {
          const char* what;
          std::string ior;
          const Host& server;
        };
        const std::vector<Published> published = {
          {"b's component, from the name server", iorOf(boundComp), b},
          {"b's component's execution context", iorOf(ec), b},
          {"b's manager, from its reference file", compdB.refFile(), b},
          {"a's master, from the name server", iorOf(boundMaster), a},
          {"a's name server", iorOf(root), a},
        };
        for (const Published& p : published)
          {
            std::string decoded;
            EXPECT_EQ(publishedHosts(p.ior, decoded), std::set<std::string>{p.server.address})
              << p.what << "\n"
              << decoded;
          }

        EXPECT_EQ(managerB->shutdown(), RTC::RTC_OK);
        EXPECT_TRUE(compdB.child().exitsCleanly()) << compdB.report();
        CORBA::Object_var left = testkit::resolve(hostA.ns, componentName(b, "TestComp0"));
        EXPECT_TRUE(CORBA::is_nil(left));
      }

    Vela::Manager_var master = hostA.master.manager();
    EXPECT_EQ(master->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(hostA.master.child().exitsCleanly()) << hostA.master.report();
  }

  // A component on host b taking part in the execution context of a
  // component on host a: a's context calls b's component every period.
  struct DrivenAcross
  {
    RTC::RTObject_var compA;
    RTC::RTObject_var compB;
    RTC::ExecutionContext_var ecA;
  };

  void driveAcross(HostA& hostA, HostCompd& compdB, DrivenAcross& d)
  {
    Vela::Manager_var master = hostA.master.manager();
    Vela::Manager_var managerB = compdB.manager();
    ASSERT_FALSE(CORBA::is_nil(master));
    ASSERT_FALSE(CORBA::is_nil(managerB));
    d.compA = master->create_component("TestComp");
    d.compB = managerB->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(d.compA)) << hostA.master.log();
    ASSERT_FALSE(CORBA::is_nil(d.compB)) << compdB.log();
    d.ecA = ownedContext(d.compA.in());
    ASSERT_FALSE(CORBA::is_nil(d.ecA));
    ASSERT_EQ(d.ecA->add_component(d.compB.in()), RTC::RTC_OK) << hostA.master.log();
    ASSERT_EQ(d.ecA->activate_component(d.compB.in()), RTC::RTC_OK);
    ASSERT_TRUE(stateBecomes(d.ecA.in(), d.compB.in(), RTC::ACTIVE_STATE)) << hostA.master.log();
  }

  // Host a answers its own calls at once, whatever its calls to b do.
  void expectAnswers(HostA& hostA)
  {
    const auto t0 = Clock::now();
    Vela::Manager_var master = hostA.master.manager();
    ASSERT_FALSE(CORBA::is_nil(master));
    Vela::ManagerProfile_var profile = master->get_profile();
    RTC::RTCList_var comps = master->get_components();
    EXPECT_GE(comps->length(), 1u);
    CORBA::Object_var bound = testkit::resolve(hostA.ns, managerName(hostA.host));
    EXPECT_FALSE(CORBA::is_nil(bound));
    EXPECT_LT(Clock::now() - t0, kCallTimeout);
  }

  const char* const kRaised = "of a participant raised";
  const char* const kNameServerGone = "disappeared.";

  TEST(AcrossHosts, CutLinkFailsCallsWithinTheTimeOutAndTheyComeBackWhenItHeals)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    const Host& b = hosts[1];
    HostA hostA(hosts, {"-o", "exec_cxt.periodic.rate:20"});
    ASSERT_TRUE(hostA.up());
    std::vector<std::string> options = testkit::namingOptions({&hostA.ns});
    options.insert(options.end(), {"-o", "naming.update.interval:0.5"});
    HostCompd compdB(hosts, b, false, options);
    ASSERT_TRUE(compdB.ready()) << compdB.report();

    DrivenAcross d;
    driveAcross(hostA, compdB, d);
    if (HasFatalFailure())
      {
        return;
      }
    // A tool took b's component name away; only a reconnection of b's
    // naming puts it back.
    const std::string nameB = componentName(b, "TestComp0");
    {
      RTC::CorbaNaming client(testkit::orb(), hostA.ns.address().c_str());
      client.unbind(nameB.c_str());
    }
    CORBA::Object_var gone = testkit::resolve(hostA.ns, nameB);
    ASSERT_TRUE(CORBA::is_nil(gone));

    {
      const auto cutAt = Clock::now();
      Hosts::Partition cut = hosts.partition(b);

      // a's context: the call to b fails within the call time-out (and one
      // period); the component counts as failed.
      ASSERT_TRUE(
        testkit::waitFor([&] { return hostA.master.log().find(kRaised) != std::string::npos; },
                         kCallTimeout + kSlack))
        << hostA.master.log();
      const auto failedAfter = Clock::now() - cutAt;
      EXPECT_LT(failedAfter, kCallTimeout + kSlack);
      EXPECT_TRUE(stateBecomes(d.ecA.in(), d.compB.in(), RTC::ERROR_STATE, kCallTimeout + kSlack));
      expectAnswers(hostA);

      // b's naming finds a's name server gone.
      EXPECT_TRUE(
        testkit::waitFor([&] { return compdB.log().find(kNameServerGone) != std::string::npos; },
                         500ms + kCallTimeout + kSlack))
        << compdB.log();
      expectAnswers(hostA);
    }

    // Healed: b's next naming update binds its names again, and a's calls
    // reach b's component again.
    EXPECT_TRUE(testkit::waitFor(
      [&] {
        CORBA::Object_var obj = testkit::resolve(hostA.ns, nameB);
        return !CORBA::is_nil(obj) && obj->_is_equivalent(d.compB.in());
      },
      500ms + kCallTimeout + kSlack))
      << compdB.log();
    EXPECT_EQ(d.ecA->reset_component(d.compB.in()), RTC::RTC_OK);
    EXPECT_TRUE(stateBecomes(d.ecA.in(), d.compB.in(), RTC::INACTIVE_STATE)) << hostA.master.log();
    EXPECT_EQ(d.ecA->activate_component(d.compB.in()), RTC::RTC_OK);
    EXPECT_TRUE(stateBecomes(d.ecA.in(), d.compB.in(), RTC::ACTIVE_STATE)) << hostA.master.log();
    // Still active when deactivated: no call failed meanwhile.
    EXPECT_EQ(d.ecA->deactivate_component(d.compB.in()), RTC::RTC_OK) << hostA.master.log();

    Vela::Manager_var managerB = compdB.manager();
    EXPECT_EQ(managerB->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(compdB.child().exitsCleanly()) << compdB.report();
    Vela::Manager_var master = hostA.master.manager();
    EXPECT_EQ(master->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(hostA.master.child().exitsCleanly()) << hostA.master.report();
  }

  TEST(AcrossHosts, HostBGoneAndHostAGoesOnAndShutsDown)
  {
    SKIP_WITHOUT_HOSTS();
    struct Case
    {
      const char* what;
      bool linkCut;
    };
    const std::vector<Case> cases = {
      {"b's processes killed", false},
      {"b switched off: processes killed and link cut", true},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        Hosts hosts(2);
        const Host& b = hosts[1];
        HostA hostA(hosts, {"-o", "exec_cxt.periodic.rate:20"});
        ASSERT_TRUE(hostA.up());
        HostCompd compdB(hosts, b, false, testkit::namingOptions({&hostA.ns}));
        ASSERT_TRUE(compdB.ready()) << compdB.report();
        DrivenAcross d;
        driveAcross(hostA, compdB, d);
        if (HasFatalFailure())
          {
            return;
          }

        std::unique_ptr<Hosts::Partition> cut;
        if (c.linkCut)
          {
            cut = std::make_unique<Hosts::Partition>(hosts.partition(b));
          }
        hosts.killAll(b);
        EXPECT_TRUE(compdB.child().wait(testkit::scaled(5s)).has_value());

        EXPECT_TRUE(stateBecomes(d.ecA.in(), d.compB.in(), RTC::ERROR_STATE, kCallTimeout + kSlack))
          << hostA.master.log();
        EXPECT_NE(hostA.master.log().find(kRaised), std::string::npos) << hostA.master.log();
        expectAnswers(hostA);
        Vela::Manager_var master = hostA.master.manager();
        RTC::RTObject_var another = master->create_component("TestComp");
        EXPECT_FALSE(CORBA::is_nil(another)) << hostA.master.log();

        // Shut down with b's component still in a's context: bounded by
        // the call time-outs of what a still tries to tell b.
        EXPECT_EQ(master->shutdown(), RTC::RTC_OK);
        EXPECT_TRUE(hostA.master.child().exitsCleanly()) << hostA.master.report();
        hostA.ns.stop();
      }
  }
}
