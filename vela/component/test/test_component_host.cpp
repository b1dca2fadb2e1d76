// A component made by a host of the test's own, with no manager: it takes
// its ORB and POA and its execution context from the host, and hands its
// end and a context it cannot delete back to it. A component made with no
// host makes no context.

#include "ComponentTestSupport.h"
#include "FakeHost.h"

#include <vela/RTObject.h>

#include <testkit/NoManager.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using componenttest::FakeHost;
  using componenttest::Log;
  using componenttest::RecordingComponent;

  TEST(ComponentHost, TheComponentRunsInTheHostsContextAndHandsItsEndBack)
  {
    FakeHost host(testkit::orb(), testkit::poa());
    Log log;
    RecordingComponent comp(host, log);
    comp.setInstanceName("hosted0");
    comp.getProperties().setProperty("exec_cxt.periodic.type", "PeriodicExecutionContext");
    comp.getProperties().setProperty("exec_cxt.periodic.rate", "200");
    // The component exits from its own callback, on its context's thread,
    // where the context may not be deleted.
    std::atomic<bool> exited{false};
    comp.behaviour = [&comp, &exited](const std::string& callback) {
      if (callback == "onExecute" && !exited.exchange(true))
        {
          comp.exit();
        }
      return RTC::RTC_OK;
    };

    ASSERT_EQ(RTC::RTC_OK, comp.initialize());
    EXPECT_EQ(host.requests(), std::vector<std::string>{"PeriodicExecutionContext?rate=200"});
    ASSERT_EQ(1u, host.made().size());
    RTC::ExecutionContextBase* made = host.made()[0];
    RTC::ExecutionContextList_var owned = comp.get_owned_contexts();
    ASSERT_EQ(1u, owned->length());
    EXPECT_TRUE(owned[0]->_is_equivalent(made->getObjRef()));
    EXPECT_EQ(200.0, owned[0]->get_rate());

    ASSERT_EQ(RTC::RTC_OK, owned[0]->activate_component(comp.getObjRef()));
    ASSERT_TRUE(testkit::waitFor([&] { return !host.finished().empty(); }));
    EXPECT_EQ(host.finished(), std::vector<RTC::RTObject_impl*>{&comp});
    ASSERT_TRUE(testkit::waitFor([&] { return !host.later().empty(); }));
    EXPECT_EQ(host.later(), std::vector<RTC::ExecutionContextBase*>{made});
    // Here, off its thread, the host deletes it at once.
    EXPECT_EQ(1, host.releaseLater());
    EXPECT_TRUE(exited.load());
  }

  TEST(ComponentHost, AComponentWithoutAHostMakesNoContext)
  {
    struct Unhosted : RTC::RTObject_impl
    {
      Unhosted() : RTC::RTObject_impl(testkit::orb(), testkit::poa()) {}
      RTC::ReturnCode_t onInitialize() override
      {
        ++initialised;
        return RTC::RTC_OK;
      }
      int initialised = 0;
    };
    Unhosted comp;
    EXPECT_EQ(RTC::RTC_ERROR, comp.initialize());
    RTC::ExecutionContextList_var owned = comp.get_owned_contexts();
    EXPECT_EQ(0u, owned->length());
    EXPECT_EQ(0, comp.initialised);
  }
}
