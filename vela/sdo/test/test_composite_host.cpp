// A composite made by a host of the test's own, with no manager: it looks
// its members up through that host, by exact instance name.

#include "ComponentTestSupport.h"
#include "FakeHost.h"

#include <vela/detail/PeriodicECOrganization.h>
#include <vela/detail/PeriodicECSharedComposite.h>

#include <testkit/NoManager.h>
#include <testkit/TestOrb.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using componenttest::FakeHost;
  using componenttest::Log;
  using componenttest::RecordingComponent;

  // Both properties have to be set before initialize(), as every caller here does. The test later
  // counts on one context per component, three in all.
  void runEveryPeriod(RTC::RTObject_impl& comp)
  {
    comp.getProperties().setProperty("exec_cxt.periodic.type", "PeriodicExecutionContext");
    comp.getProperties().setProperty("exec_cxt.periodic.rate", "100");
  }

  // Compares with _is_equivalent because two references to one object need not be the same
  // pointer. An empty list gives false.
  bool listed(const SDOPackage::SDOList& list, CORBA::Object_ptr obj)
  {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
      {
        if (list[i]->_is_equivalent(obj))
          {
            return true;
          }
      }
    return false;
  }

  TEST(CompositeHost, TheCompositeFindsItsMembersThroughItsHost)
  {
    FakeHost host(testkit::orb(), testkit::poa());
    Log aLog, bLog;
    RecordingComponent* a = new RecordingComponent(host, aLog);
    RecordingComponent* b = new RecordingComponent(host, bLog);
    // The members are initialised and added to the host before the composite exists, because the
    // composite asks for them by name during its own initialize(). The order also fixes the
    // contexts: a0's is made first, b0's second.
    for (auto [name, comp] : {std::make_pair("a0", a), std::make_pair("b0", b)})
      {
        comp->setInstanceName(name);
        runEveryPeriod(*comp);
        ASSERT_EQ(RTC::RTC_OK, comp->initialize());
        host.add(name, comp);
      }

    RTC::PeriodicECSharedComposite* composite = new RTC::PeriodicECSharedComposite(host);
    composite->setInstanceName("composite0");
    runEveryPeriod(*composite);
    // Four names give two members: "nobody" was never added to the host, so asking for it yields
    // nothing, and "composite0" is the composite itself.
    composite->getProperties().setProperty("conf.default.members", "a0,nobody,b0,composite0");
    ASSERT_EQ(RTC::RTC_OK, composite->initialize());

    // Its own name is skipped; the others are asked for, once each.
    EXPECT_EQ(host.asked(), (std::vector<std::string>{"a0", "nobody", "b0"}));
    SDOPackage::SDOList_var members = composite->organization().get_members();
    ASSERT_EQ(2u, members->length());
    EXPECT_TRUE(listed(members.in(), a->getObjRef()));
    EXPECT_TRUE(listed(members.in(), b->getObjRef()));
    // Both run in the composite's context, which the host made.
    ASSERT_EQ(3u, host.made().size());
    RTC::ExecutionContextList_var owned = composite->get_owned_contexts();
    ASSERT_EQ(1u, owned->length());
    // Index 2 is the third context made, after those of a0 (0) and b0 (1), so it was made for the
    // composite.
    EXPECT_TRUE(owned[0]->_is_equivalent(host.made()[2]->getObjRef()));
    for (RecordingComponent* member : {a, b})
      {
        // Inactive means the member takes part in this context but has not been activated there.
        EXPECT_EQ(RTC::INACTIVE_STATE, owned[0]->get_component_state(member->getObjRef()));
      }

    for (RTC::RTObject_impl* comp : std::vector<RTC::RTObject_impl*>{composite, a, b})
      {
        EXPECT_EQ(RTC::RTC_OK, comp->exit());
      }
    // The host records the components in the order they exited, the composite before its members.
    EXPECT_EQ(host.finished(), (std::vector<RTC::RTObject_impl*>{composite, a, b}));
    EXPECT_TRUE(host.later().empty());
    for (RTC::RTObject_impl* comp : std::vector<RTC::RTObject_impl*>{composite, a, b})
      {
        // Gives up the reference that came with new. It comes last because the checks above still
        // use these pointers.
        comp->_remove_ref();
      }
  }
}
