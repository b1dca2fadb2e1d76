// A master manager on host a and a slave compd on host b that names it in
// "corba.master_manager": a component is created on b through the master,
// published in a's name server and answered for by the master; a cut link
// makes the master drop the slave within the call time-out, and once the
// link heals b's next naming update binds its names again.

#include "HostCompd.h"
#include "SkipWithoutHosts.h"

#include <vela/detail/CorbaNaming.h>

#include <testkit/ManagerProcess.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  using namespace hosts_test;
  using testkit::occurrences;

  // A slave on another host: it publishes in a's name server and registers
  // with a's master.
  std::vector<std::string> slaveOptions(const HostA& a, const std::vector<std::string>& more = {})
  {
    std::vector<std::string> options =
      a.withNaming({"-o", "corba.master_manager:" + a.master.address()});
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }

  // The master's own component and one it created on b.
  struct Created
  {
    Vela::Manager_var master;
    Vela::Manager_var slave;
    RTC::RTObject_var own;
    RTC::RTObject_var onB;
  };

  const char* const kInstanceOnB = "onB";

  void createThroughMaster(HostA& hostA, HostCompd& slave, Created& c)
  {
    c.master = hostA.master.manager();
    c.slave = slave.manager();
    ASSERT_FALSE(CORBA::is_nil(c.master));
    ASSERT_FALSE(CORBA::is_nil(c.slave));
    Vela::ManagerList_var slaves = c.master->get_slave_managers();
    ASSERT_EQ(slaves->length(), 1u) << hostA.master.log() << slave.log();
    EXPECT_TRUE(slaves[0]->_is_equivalent(c.slave.in()));
    Vela::ManagerList_var masters = c.slave->get_master_managers();
    ASSERT_EQ(masters->length(), 1u) << slave.log();
    EXPECT_TRUE(masters[0]->_is_equivalent(c.master.in()));

    c.own = c.master->create_component("TestComp");
    ASSERT_FALSE(CORBA::is_nil(c.own)) << hostA.master.log();
    const std::string request =
      "TestComp?manager=" + slave.address() + "&instance_name=" + kInstanceOnB;
    c.onB = c.master->create_component(request.c_str());
    ASSERT_FALSE(CORBA::is_nil(c.onB)) << hostA.master.log() << slave.log();
  }

  TEST(MasterAcrossHosts, AComponentCreatedThroughTheMasterLivesOnTheSlavesHost)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    const Host& b = hosts[1];
    HostA hostA(hosts);
    ASSERT_TRUE(hostA.up());
    HostCompd slave(hosts, b, false, slaveOptions(hostA));
    ASSERT_TRUE(slave.ready()) << slave.report();
    Created c;
    createThroughMaster(hostA, slave, c);
    if (HasFatalFailure())
      {
        return;
      }

    // b's manager made it (the master started no manager of its own), it
    // is served at b's address, and the master answers for it.
    EXPECT_EQ(occurrences(hostA.master.log(), "Invoking command"), 0) << hostA.master.log();
    RTC::RTCList_var ofSlave = c.slave->get_components();
    EXPECT_TRUE(holds(ofSlave.in(), c.onB.in()));
    std::string decoded;
    EXPECT_EQ(publishedHosts(iorOf(c.onB.in()), decoded), std::set<std::string>{b.address})
      << decoded;
    RTC::RTCList_var all = c.master->get_components();
    EXPECT_EQ(all->length(), 2u);
    EXPECT_TRUE(holds(all.in(), c.own.in()));
    EXPECT_TRUE(holds(all.in(), c.onB.in()));
    RTC::ComponentProfileList_var profiles = c.master->get_component_profiles();
    ASSERT_EQ(profiles->length(), 2u);
    EXPECT_STREQ(profiles[1].instance_name.in(), kInstanceOnB);

    // Bound in a's name server under b's host name.
    CORBA::Object_var bound = testkit::resolve(hostA.ns, componentName(b, kInstanceOnB));
    ASSERT_FALSE(CORBA::is_nil(bound)) << slave.log();
    EXPECT_TRUE(bound->_is_equivalent(c.onB.in()));

    // The slave leaves its group at shutdown and takes its names along.
    EXPECT_EQ(c.slave->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(slave.child().exitsCleanly()) << slave.report();
    Vela::ManagerList_var slaves = c.master->get_slave_managers();
    EXPECT_EQ(slaves->length(), 0u);
    all = c.master->get_components();
    EXPECT_EQ(all->length(), 1u);
    CORBA::Object_var left = testkit::resolve(hostA.ns, componentName(b, kInstanceOnB));
    EXPECT_TRUE(CORBA::is_nil(left));
    EXPECT_EQ(occurrences(hostA.master.log(), "has disappeared."), 0) << hostA.master.log();

    EXPECT_EQ(c.master->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(hostA.master.child().exitsCleanly()) << hostA.master.report();
  }

  TEST(MasterAcrossHosts, ACutLinkDropsTheSlaveWithinTheTimeOutAndNamingBindsAgainWhenItHeals)
  {
    SKIP_WITHOUT_HOSTS();
    Hosts hosts(2);
    const Host& b = hosts[1];
    HostA hostA(hosts);
    ASSERT_TRUE(hostA.up());
    constexpr auto kUpdate = 500ms;
    HostCompd slave(hosts, b, false, slaveOptions(hostA, {"-o", "naming.update.interval:0.5"}));
    ASSERT_TRUE(slave.ready()) << slave.report();
    Created c;
    createThroughMaster(hostA, slave, c);
    if (HasFatalFailure())
      {
        return;
      }
    const std::string nameOnB = componentName(b, kInstanceOnB);

    {
      Hosts::Partition cut = hosts.partition(b);

      // The collection waits out one call to b, drops it, logs it and
      // answers for the master alone.
      const auto t0 = Clock::now();
      RTC::RTCList_var all = c.master->get_components();
      EXPECT_LT(Clock::now() - t0, kCallTimeout + kSlack);
      ASSERT_EQ(all->length(), 1u) << hostA.master.log();
      EXPECT_TRUE(all[0]->_is_equivalent(c.own.in()));
      EXPECT_EQ(occurrences(hostA.master.log(), "slave (0) has disappeared."), 1)
        << hostA.master.log();
      Vela::ManagerList_var slaves = c.master->get_slave_managers();
      EXPECT_EQ(slaves->length(), 0u);
      // Dropped: the next collection does not wait for b again.
      const auto t1 = Clock::now();
      RTC::ComponentProfileList_var profiles = c.master->get_component_profiles();
      EXPECT_LT(Clock::now() - t1, kCallTimeout);
      EXPECT_EQ(profiles->length(), 1u);

      // A tool on a clears the names of the host it cannot reach; b's
      // naming update finds a's name server gone.
      {
        RTC::CorbaNaming client(testkit::orb(), hostA.ns.address().c_str());
        client.unbind(nameOnB.c_str());
      }
      CORBA::Object_var gone = testkit::resolve(hostA.ns, nameOnB);
      EXPECT_TRUE(CORBA::is_nil(gone));
      EXPECT_TRUE(
        testkit::waitFor([&] { return slave.log().find("disappeared.") != std::string::npos; },
                         kUpdate + kCallTimeout + kSlack))
        << slave.log();
    }

    // Healed: b's next naming update binds its component's name again.
    EXPECT_TRUE(testkit::waitFor(
      [&] {
        CORBA::Object_var obj = testkit::resolve(hostA.ns, nameOnB);
        return !CORBA::is_nil(obj) && obj->_is_equivalent(c.onB.in());
      },
      kUpdate + kCallTimeout + kSlack))
      << slave.log();

    // A master keeps no record of a slave it dropped: b stays out of its
    // answers until it is added again, and then it is back.
    RTC::RTCList_var all = c.master->get_components();
    EXPECT_EQ(all->length(), 1u);
    ASSERT_EQ(c.master->add_slave_manager(c.slave.in()), RTC::RTC_OK);
    all = c.master->get_components();
    EXPECT_EQ(all->length(), 2u);
    EXPECT_TRUE(holds(all.in(), c.onB.in()));

    EXPECT_EQ(c.slave->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(slave.child().exitsCleanly()) << slave.report();
    EXPECT_EQ(c.master->shutdown(), RTC::RTC_OK);
    EXPECT_TRUE(hostA.master.child().exitsCleanly()) << hostA.master.report();
  }
}
