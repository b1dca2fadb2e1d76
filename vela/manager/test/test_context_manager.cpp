// Execution contexts in manager processes: the factories the start-up
// registers, contexts made from requests, and a context in another process
// driven over IIOP with a component of this process as participant.

#include <csignal>
#include <string>
#include <vector>

#include <testkit/ManagerProcess.h>

#include "ContextTestSupport.h"

namespace
{
  using ectest::ServantHolder;
  using ectest::waitFor;

  // context_probe running a scenario: the test manager options of testkit
  // with no naming and no timer.
  class Probe : public testkit::ManagerProcess
  {
  public:
    // The scenario name goes to the program as its single argument. The options come from a lambda
    // called on the spot, because the base class needs them before this constructor's body could
    // set anything.
    explicit Probe(const std::string& scenario)
      : ManagerProcess({CONTEXT_PROBE_PATH, scenario}, [] {
          testkit::ManagerOptions options;
          options.timer = false;
          return options;
        }())
    {
    }
  };

  TEST(ContextManager, StartUpRegistersTheThreeKindsAndMakesContextsByName)
  {
    Probe probe("factories");
    // The output is read after this line has appeared and the process has ended, so the copy taken
    // below holds all that the scenario printed.
    ASSERT_TRUE(probe.child().waitForOutput("probe: returned")) << probe.child().output();
    EXPECT_TRUE(probe.exitsCleanly());
    const std::string out = probe.child().output();

    // Exactly these, in registration order.
    std::string factories;
    // Cuts out the text from "factory: " up to and including the newline and joins the pieces. The
    // next search starts one character further on, or it would find the same place again.
    // Comparing the joined text catches a missing, extra or reordered factory at once.
    for (auto at = out.find("factory: "); at != std::string::npos;
         at = out.find("factory: ", at + 1))
      {
        factories += out.substr(at, out.find('\n', at) - at + 1);
      }
    EXPECT_EQ("factory: PeriodicExecutionContext\n"
              "factory: ExtTrigExecutionContext\n"
              "factory: SynchExtTriggerEC\n",
              factories);
    EXPECT_NE(std::string::npos, out.find("register again: false\n"));
    EXPECT_NE(std::string::npos, out.find("register null: false\n"));

    struct Case
    {
      std::string request;
      std::string kind;
      std::string record; // the log's reason for no context
    };
    // The pieces "junk" and "rate" have no "=", yet the context is still made: a malformed pair is
    // dropped and does not reject the request. The empty request gets the same message as "A?b?c",
    // with nothing after the colon.
    const Case cases[] = {
      {"PeriodicExecutionContext", "periodic", ""},
      {"ExtTrigExecutionContext?rate=100&junk", "exttrig", ""},
      {"SynchExtTriggerEC?rate", "lockstep", ""},
      {"Unknown", "none", "Factory not found: Unknown"},
      {"", "none", "Invalid arguments. Two or more '?' in arg : \n"},
      {"?rate=1", "none", "Empty ExecutionContext's name"},
      {"A?b?c", "none", "Invalid arguments. Two or more '?' in arg : A?b?c"},
    };
    const std::string log = probe.log();
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(c.kind, probe.line("create " + c.request + ": "));
        if (c.kind != "none")
          {
            // The expected rate is the same for all three kinds, also for the request with
            // rate=100: that pair is read and logged, but the rate reported here stays at
            // 1000000.0.
            EXPECT_EQ("PERIODIC, rate 1000000.0", probe.line("kind " + c.request + ": "));
          }
        if (!c.record.empty())
          {
            EXPECT_NE(std::string::npos, log.find(c.record));
          }
      }
    // Only well-formed pairs are read from a request.
    EXPECT_NE(std::string::npos, log.find("EC property rate: 100"));
    EXPECT_EQ(std::string::npos, log.find("EC property junk"));

    // The start-up step registers the kinds in this order.
    const std::vector<std::string> steps = {
      "Manager::initExecContext()",
      "Manager::registerECFactory(PeriodicExecutionContext)",
      "Manager::registerECFactory(ExtTrigExecutionContext)",
      "Manager::registerECFactory(SynchExtTriggerEC)",
    };
    // The position carries over from step to step, so a record that occurs only before its
    // predecessor is not found. The assertion has to stop the test there, since npos is no useful
    // start for the next search.
    std::string::size_type at = 0;
    for (const std::string& step : steps)
      {
        at = log.find(step, at);
        ASSERT_NE(std::string::npos, at) << step;
      }
  }

  TEST(ContextManager, AContextInAnotherProcessDrivesAComponentOfThisOne)
  {
    Probe probe("serve");
    ASSERT_TRUE(probe.child().waitForOutput("probe: ready")) << probe.child().output();
    // The child prints its reference as text; turning it into an object here makes the calls below
    // go to the other process.
    CORBA::Object_var obj = testkit::orb()->string_to_object(probe.line("ior: ").c_str());
    Corbel::ExtTrigExecutionContextService_var ec =
      Corbel::ExtTrigExecutionContextService::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(ec));

    // A new context.
    EXPECT_EQ(1000000.0, ec->get_rate());
    EXPECT_EQ(RTC::PERIODIC, ec->get_kind());
    EXPECT_FALSE(ec->is_running());
    RTC::ExecutionContextProfile_var profile = ec->get_profile();
    EXPECT_TRUE(CORBA::is_nil(profile->owner));
    EXPECT_EQ(0u, profile->participants.length());
    // NaN is in the list because it compares false with any number, so a plain test for "zero or
    // less" would let it through.
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
      {
        EXPECT_EQ(RTC::BAD_PARAMETER, ec->set_rate(rate)) << rate;
      }
    // A repeated start or stop is refused and changes nothing. The sequence leaves the context
    // stopped, which the part below relies on for its own start.
    EXPECT_EQ(RTC::RTC_OK, ec->start());
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->start());
    EXPECT_EQ(RTC::RTC_OK, ec->stop());
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->stop());

    // A participant here, called back from the context's thread there.
    {
      // The servant lives in this inner block and goes away at its end, so it has to be removed
      // from the context and the context stopped before that.
      ServantHolder<> comp;
      ASSERT_EQ(RTC::RTC_OK, ec->set_rate(100.0));
      ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
      profile = ec->get_profile();
      ASSERT_EQ(1u, profile->participants.length());
      EXPECT_TRUE(profile->participants[0]->_is_equivalent(comp.ref()));
      // Activated while the context is still stopped, so that the journal begins with on_startup
      // and on_activated, before the first on_execute.
      ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
      ASSERT_EQ(RTC::RTC_OK, ec->start());
      // The callbacks arrive from another process at their own pace, hence the wait. A second
      // on_state_update shows that the passes repeat.
      ASSERT_TRUE(waitFor([&] { return comp->count("on_state_update") >= 2; }));
      EXPECT_EQ(RTC::RTC_OK, ec->deactivate_component(comp.ref()));
      // Read without waiting although the context still runs: on_deactivated must have been called
      // by the time deactivate_component returns, and no on_execute may follow it.
      EXPECT_EQ("on_deactivated", comp->journal().back());
      EXPECT_EQ(RTC::RTC_OK, ec->remove_component(comp.ref()));
      // The whole list is compared, so a second detach or another handle than 1000 fails.
      EXPECT_EQ(std::vector<RTC::ExecutionContextHandle_t>({1000}), comp->detached());
      EXPECT_EQ(RTC::RTC_OK, ec->stop());
      const std::vector<std::string> journal = comp->journal();
      ASSERT_GE(journal.size(), 4u);
      EXPECT_EQ("on_startup", journal[0]);
      EXPECT_EQ("on_activated", journal[1]);
      EXPECT_EQ("on_execute", journal[2]);
      EXPECT_EQ("on_state_update", journal[3]);
    }

    probe.child().signal(SIGINT);
    EXPECT_TRUE(probe.exitsCleanly());
    EXPECT_TRUE(probe.child().waitForOutput("probe: returned"));
    EXPECT_NE(std::string::npos, probe.log().find("The component has been properly deactivated."));
  }
}
