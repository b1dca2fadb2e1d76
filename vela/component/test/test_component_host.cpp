// A component made by a host of the test's own, with no manager: it takes
// its ORB and POA and its execution context from the host, and hands its
// end and a context it cannot delete back to it. A component made with no
// host asks the process's default host; an initialize that fails may be
// tried again.

#include "ComponentTestSupport.h"
#include "FakeHost.h"

#include <vela/RTObject.h>

#include <testkit/NoManager.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <atomic>
#include <memory>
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

  // A component whose onInitialize answers what the test says, made with a
  // host or without one (the ORB and POA constructor).
  struct Initialising : RTC::RTObject_impl
  {
    explicit Initialising(RTC::ComponentHost& host) : RTC::RTObject_impl(host) {}
    Initialising() : RTC::RTObject_impl(testkit::orb(), testkit::poa()) {}
    RTC::ReturnCode_t onInitialize() override
    {
      ++initialised;
      return failInitialise ? RTC::RTC_ERROR : RTC::RTC_OK;
    }
    std::atomic<bool> failInitialise{false};
    std::atomic<int> initialised{0};
  };

  // What one initialize is made to meet, and what it must answer.
  struct Attempt
  {
    std::string type; //!< the component's "exec_cxt.periodic.type"; "-": left unset
    std::string rate; //!< its "exec_cxt.periodic.rate"; "-": left unset
    bool onInitializeFails;
    RTC::ReturnCode_t result;
    std::vector<std::string> requests; //!< every request the host has had so far
    unsigned owned;                    //!< owned contexts after the call
  };

  struct InitialiseCase
  {
    const char* name;
    bool hosted; //!< made by the host; otherwise without one, the host the process's default
    std::vector<Attempt> attempts;
  };

  // A component made without a host asks the process's default host (the
  // manager, in a process that has one) for its context and takes the keys
  // of its request from it where it has none of its own. An initialize
  // that fails leaves the component able to try again, with the context
  // an earlier attempt bound; once one succeeded, a further one is refused.
  TEST(ComponentHost, InitialiseThroughTheHostOrTheProcessDefaultAndTryAgainAfterAFailure)
  {
    const std::string periodic = "PeriodicExecutionContext";
    const std::vector<InitialiseCase> cases = {
      {"without a host, no keys of its own: the default host's",
       false,
       {{"-", "-", false, RTC::RTC_OK, {periodic + "?rate=200"}, 1},
        {"-", "-", false, RTC::PRECONDITION_NOT_MET, {periodic + "?rate=200"}, 1}}},
      {"without a host, its own keys win",
       false,
       {{periodic, "50", false, RTC::RTC_OK, {periodic + "?rate=50"}, 1}}},
      {"without a host, no context at first, then one",
       false,
       {{"Unknown", "-", false, RTC::RTC_ERROR, {"Unknown?rate=200"}, 0},
        {periodic, "-", false, RTC::RTC_OK, {"Unknown?rate=200", periodic + "?rate=200"}, 1}}},
      {"hosted, no context at first, then one",
       true,
       {{"Unknown", "10", false, RTC::RTC_ERROR, {"Unknown?rate=10"}, 0},
        {periodic, "10", false, RTC::RTC_OK, {"Unknown?rate=10", periodic + "?rate=10"}, 1},
        {periodic,
         "10",
         false,
         RTC::PRECONDITION_NOT_MET,
         {"Unknown?rate=10", periodic + "?rate=10"},
         1}}},
      {"hosted, onInitialize fails at first: the bound context serves the next attempt",
       true,
       {{periodic, "10", true, RTC::RTC_ERROR, {periodic + "?rate=10"}, 1},
        {periodic, "10", false, RTC::RTC_OK, {periodic + "?rate=10"}, 1}}},
    };
    for (const InitialiseCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        FakeHost host(testkit::orb(), testkit::poa());
        host.setDefault("exec_cxt.periodic.type", periodic);
        host.setDefault("exec_cxt.periodic.rate", "200");
        FakeHost other(testkit::orb(), testkit::poa());
        // A hosted component never asks the default host.
        RTC::ComponentHost::setProcess(c.hosted ? &other : &host);
        {
          std::unique_ptr<Initialising> comp(c.hosted ? new Initialising(host)
                                                      : new Initialising());
          int calls = 0;
          for (const Attempt& a : c.attempts)
            {
              SCOPED_TRACE("attempt " + std::to_string(calls + 1));
              if (a.type != "-")
                {
                  comp->getProperties().setProperty("exec_cxt.periodic.type", a.type.c_str());
                }
              if (a.rate != "-")
                {
                  comp->getProperties().setProperty("exec_cxt.periodic.rate", a.rate.c_str());
                }
              comp->failInitialise = a.onInitializeFails;
              EXPECT_EQ(a.result, comp->initialize());
              EXPECT_EQ(a.requests, host.requests());
              RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
              ASSERT_EQ(a.owned, owned->length());
              if (a.result == RTC::RTC_OK)
                {
                  // The context drives the component.
                  RTC::ExecutionContext_var ec = RTC::ExecutionContext::_duplicate(owned[0]);
                  RTC::RTObject_ptr self = comp->getObjRef(); // held by the component
                  EXPECT_EQ(RTC::RTC_OK, ec->activate_component(self));
                  EXPECT_TRUE(testkit::waitFor(
                    [&] { return ec->get_component_state(self) == RTC::ACTIVE_STATE; }));
                }
              ++calls;
            }
          EXPECT_TRUE(other.requests().empty());
          // The contexts it owns are started only by the attempt that
          // succeeded.
          RTC::ExecutionContextList_var owned = comp->get_owned_contexts();
          if (owned->length() != 0 && c.attempts.back().result != RTC::RTC_ERROR)
            {
              EXPECT_TRUE(owned[0]->is_running());
              EXPECT_EQ(RTC::RTC_OK, comp->exit());
            }
        }
        RTC::ComponentHost::setProcess(nullptr);
        host.releaseLater();
      }
  }
}
