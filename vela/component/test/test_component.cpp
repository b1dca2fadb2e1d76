// The component servant in its own process: the action operations around
// the user's callbacks and their listeners, the profile and the SDO
// operations, the ids of owned and foreign execution contexts, ports, and
// configuration sets applied at initialisation.

#include "ComponentTestSupport.h"
#include "HostEnvironment.h"

#include <vela/RTObject.h>
#include <vela/detail/PortAdmin.h>

#include <plinth/StringUtil.h>

#include <testkit/WaitFor.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using componenttest::Active;
  using componenttest::FakeContext;
  using componenttest::HostEnvironment;
  using componenttest::Log;
  using componenttest::PlainContext;
  using componenttest::RecordingComponent;
  using componenttest::TestInPort;
  using componenttest::TestOutPort;
  using componenttest::TestPort;

  // Listeners that write what they see into a log.
  struct PreRecorder : RTC::PreComponentActionListener
  {
    // The log is kept by reference and has to outlive the listener, also when the component owns
    // the listener.
    PreRecorder(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}
    void operator()(RTC::ExecutionContextHandle_t id) override
    {
      // Written before the throw, so a failing listener is still seen to have been called.
      m_log.push_back("pre " + m_name + "(" + std::to_string(id) + ")");
      if (fail)
        {
          throw std::runtime_error("pre listener failed");
        }
    }
    std::string m_name;
    Log& m_log;
    // Read at each call, so a test can switch the failure on and off while the listener stays
    // registered.
    bool fail = false;
  };

  struct PostRecorder : RTC::PostComponentActionListener
  {
    PostRecorder(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}
    void operator()(RTC::ExecutionContextHandle_t id, RTC::ReturnCode_t ret) override
    {
      // The return code is written as a number: RTC_OK gives "post Execute(0) 0" and RTC_ERROR
      // gives "post Execute(0) 1".
      m_log.push_back("post " + m_name + "(" + std::to_string(id) + ") " + std::to_string(ret));
    }
    std::string m_name;
    Log& m_log;
  };

  struct PortRecorder : RTC::PortActionListener
  {
    // With a component given, the entry also tells how many ports that component lists at the
    // moment of the event, which shows whether the listener runs before or after registration.
    PortRecorder(std::string name, Log& log, RTC::RTObject_impl* comp = nullptr)
      : m_name(std::move(name)),
        m_log(log),
        m_comp(comp)
    {
    }
    void operator()(const RTC::PortProfile& prof) override
    {
      // The cast turns the CORBA string member into plain text that std::string can append.
      std::string entry = m_name + " " + static_cast<const char*>(prof.name);
      if (m_comp != nullptr)
        {
          // Calls back into the component from inside its own notification, so the component must
          // not hold a lock here that get_ports needs.
          RTC::PortServiceList_var ports = m_comp->get_ports();
          entry += " listed " + std::to_string(ports->length());
        }
      m_log.push_back(entry);
    }
    std::string m_name;
    Log& m_log;
    RTC::RTObject_impl* m_comp;
  };

  struct ContextRecorder : RTC::ExecutionContextActionListener
  {
    ContextRecorder(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}
    void operator()(RTC::ExecutionContextHandle_t id) override
    {
      m_log.push_back(m_name + " " + std::to_string(id));
    }
    std::string m_name;
    Log& m_log;
  };

  // Fixture with one component named comp0, made by the test host without a manager. The
  // component's callbacks, and the ports and listeners that are given m_log, write into the same
  // log.
  class ComponentTest : public ::testing::Test
  {
  protected:
    ComponentTest() : m_comp(new RecordingComponent(HostEnvironment::host(), m_log))
    {
      // Ports added later get this name as a prefix: a port "p" becomes "comp0.p" in the expected
      // logs.
      m_comp->setInstanceName("comp0");
    }

    // Hands out the lines gathered so far and leaves the log empty, so the next call returns just
    // what happened in between. Tests also call it and drop the result to discard their setup.
    Log take()
    {
      Log out;
      out.swap(m_log);
      return out;
    }

    // Declared before m_comp, so it is built first and destroyed last: the component and the
    // listeners it owns refer to it until they are gone.
    Log m_log;
    std::unique_ptr<RecordingComponent> m_comp;
  };

  // ---- action operations ---------------------------------------------------------

  struct Action
  {
    const char* name; // as the listener kinds and callbacks name it
    int kind;         // its pre and post listener kind
    std::function<RTC::ReturnCode_t(RTC::RTObject_impl&)> call;
    RTC::ExecutionContextHandle_t id; // the id the callback sees
  };

  // One row per action operation that RecordingComponent records. The ids differ between groups of
  // actions (3, 4, 5, 1000, 1), so that an id lost or replaced on the way shows up; on_initialize
  // and on_finalize take no id and their listeners and callbacks see 0.
  std::vector<Action> allActions()
  {
    return {
      {"Initialize", RTC::PRE_ON_INITIALIZE,
       [](RTC::RTObject_impl& c) { return c.on_initialize(); }, 0},
      {"Finalize", RTC::PRE_ON_FINALIZE, [](RTC::RTObject_impl& c) { return c.on_finalize(); }, 0},
      {"Startup", RTC::PRE_ON_STARTUP, [](RTC::RTObject_impl& c) { return c.on_startup(3); }, 3},
      {"Shutdown", RTC::PRE_ON_SHUTDOWN, [](RTC::RTObject_impl& c) { return c.on_shutdown(3); }, 3},
      {"Activated", RTC::PRE_ON_ACTIVATED, [](RTC::RTObject_impl& c) { return c.on_activated(4); },
       4},
      {"Deactivated", RTC::PRE_ON_DEACTIVATED,
       [](RTC::RTObject_impl& c) { return c.on_deactivated(4); }, 4},
      {"Aborting", RTC::PRE_ON_ABORTING, [](RTC::RTObject_impl& c) { return c.on_aborting(5); }, 5},
      {"Error", RTC::PRE_ON_ERROR, [](RTC::RTObject_impl& c) { return c.on_error(5); }, 5},
      {"Reset", RTC::PRE_ON_RESET, [](RTC::RTObject_impl& c) { return c.on_reset(1000); }, 1000},
      {"Execute", RTC::PRE_ON_EXECUTE, [](RTC::RTObject_impl& c) { return c.on_execute(1); }, 1},
      {"StateUpdate", RTC::PRE_ON_STATE_UPDATE,
       [](RTC::RTObject_impl& c) { return c.on_state_update(1); }, 1},
    };
  }

  // Runs each action through four outcomes and compares both the return code and the full sequence
  // of pre listener, callback and post listener.
  TEST_F(ComponentTest, ActionsRunTheCallbackBetweenItsListeners)
  {
    struct Outcome
    {
      const char* what;
      std::function<RTC::ReturnCode_t(const std::string&)> behaviour;
      bool preFails;
      RTC::ReturnCode_t expected;
    };
    // A null behaviour leaves the callback answering RTC_OK. An exception, from the callback or
    // from the pre listener, is expected to become RTC_ERROR.
    const std::vector<Outcome> outcomes = {
      {"callback succeeds", nullptr, false, RTC::RTC_OK},
      {"callback fails", [](const std::string&) { return RTC::PRECONDITION_NOT_MET; }, false,
       RTC::PRECONDITION_NOT_MET},
      {"callback throws",
       [](const std::string&) -> RTC::ReturnCode_t { throw std::runtime_error("x"); }, false,
       RTC::RTC_ERROR},
      {"pre listener throws", nullptr, true, RTC::RTC_ERROR},
    };

    for (const Action& action : allActions())
      {
        // The component owns the listener (true below), but the pointer is kept to switch its
        // failure. It stays valid because the listener is not removed during the test.
        PreRecorder* pre = new PreRecorder(action.name, m_log);
        // The same number is cast to the pre and the post enumeration, so both have to list the
        // actions in the same order. Listeners of earlier rows remain registered, but under other
        // kinds, so they add no lines here.
        m_comp->addPreComponentActionListener(static_cast<RTC::PreComponentActionListenerType>(
                                                action.kind),
                                              pre, true);
        m_comp->addPostComponentActionListener(static_cast<RTC::PostComponentActionListenerType>(
                                                 action.kind),
                                               new PostRecorder(action.name, m_log), true);
        for (const Outcome& outcome : outcomes)
          {
            m_comp->behaviour = outcome.behaviour;
            pre->fail = outcome.preFails;
            // Drops lines left from before, so that the comparison below sees this one call.
            take();
            EXPECT_EQ(action.call(*m_comp), outcome.expected)
              << action.name << ": " << outcome.what;

            const std::string id = "(" + std::to_string(action.id) + ")";
            // For Startup with a throwing callback this builds "pre Startup(3)", "onStartup(3)",
            // "post Startup(3) 1".
            Log expected = {"pre " + std::string(action.name) + id};
            // A throwing pre listener keeps the callback from running, yet the post listener is
            // still called, with RTC_ERROR: "pre Startup(3)", "post Startup(3) 1".
            if (!outcome.preFails)
              {
                expected.push_back("on" + std::string(action.name) + id);
              }
            expected.push_back("post " + std::string(action.name) + id + " " +
                               std::to_string(outcome.expected));
            EXPECT_EQ(take(), expected) << action.name << ": " << outcome.what;
          }
      }
  }

  // Every listener kind goes through the same table of holders: one added
  // through the component is called at its event, one removed through it
  // is not, and a kind outside the table is refused without touching
  // another kind's holder.
  TEST_F(ComponentTest, ListenersOfEveryKindAreCalledUntilRemovedThroughTheComponent)
  {
    // Separate from m_log, where the component's callbacks go, so that this log holds listener
    // lines alone and can be expected to be empty after removal.
    Log seen;
    std::vector<Action> actions = allActions();
    // RecordingComponent does not record onRateChanged, so this action is missing from allActions,
    // whose users may expect a callback line. Here just the listeners count.
    actions.push_back({"RateChanged", RTC::PRE_ON_RATE_CHANGED,
                       [](RTC::RTObject_impl& c) { return c.on_rate_changed(2); }, 2});
    for (const Action& action : actions)
      {
        const auto preKind = static_cast<RTC::PreComponentActionListenerType>(action.kind);
        const auto postKind = static_cast<RTC::PostComponentActionListenerType>(action.kind);
        // Both listeners live on the stack and are registered with false, so the component must
        // not delete them. They have to be removed before the iteration ends, or the component
        // would keep pointers to dead objects.
        PreRecorder pre(action.name, seen);
        PostRecorder post(action.name, seen);
        m_comp->addPreComponentActionListener(preKind, &pre, false);
        m_comp->addPostComponentActionListener(postKind, &post, false);
        action.call(*m_comp);
        const std::string id = "(" + std::to_string(action.id) + ")";
        EXPECT_EQ(seen, (Log{"pre " + std::string(action.name) + id,
                             "post " + std::string(action.name) + id + " 0"}))
          << action.name;
        seen.clear();
        m_comp->removePreComponentActionListener(preKind, &pre);
        m_comp->removePostComponentActionListener(postKind, &post);
        // The same action once more, now without listeners: a line in seen would mean that a
        // removal missed its holder.
        action.call(*m_comp);
        EXPECT_TRUE(seen.empty()) << action.name;
      }

    TestPort first(m_log, "first");
    // The round after the removal of the listeners uses a fresh port rather than one that has
    // already been added and removed.
    TestPort second(m_log, "second");
    PortRecorder added("added", seen);
    PortRecorder removed("removed", seen);
    m_comp->addPortActionListener(RTC::ADD_PORT, &added, false);
    m_comp->addPortActionListener(RTC::REMOVE_PORT, &removed, false);
    ASSERT_TRUE(m_comp->addPort(first));
    ASSERT_TRUE(m_comp->removePort(first));
    // One line from the addition and one from the removal.
    EXPECT_EQ(seen.size(), 2u);
    seen.clear();
    m_comp->removePortActionListener(RTC::ADD_PORT, &added);
    m_comp->removePortActionListener(RTC::REMOVE_PORT, &removed);
    ASSERT_TRUE(m_comp->addPort(second));
    ASSERT_TRUE(m_comp->removePort(second));
    EXPECT_TRUE(seen.empty());

    Active<FakeContext> context;
    ContextRecorder attached("attached", seen);
    ContextRecorder detached("detached", seen);
    m_comp->addExecutionContextActionListener(RTC::EC_ATTACHED, &attached, false);
    m_comp->addExecutionContextActionListener(RTC::EC_DETACHED, &detached, false);
    // Foreign contexts are numbered from 1000. The detach frees that slot, which is why the second
    // attach below gets 1000 again.
    ASSERT_EQ(m_comp->attach_context(context.ref()), 1000);
    ASSERT_EQ(m_comp->detach_context(1000), RTC::RTC_OK);
    EXPECT_EQ(seen, (Log{"attached 1000", "detached 1000"}));
    seen.clear();
    m_comp->removeExecutionContextActionListener(RTC::EC_ATTACHED, &attached);
    m_comp->removeExecutionContextActionListener(RTC::EC_DETACHED, &detached);
    ASSERT_EQ(m_comp->attach_context(context.ref()), 1000);
    ASSERT_EQ(m_comp->detach_context(1000), RTC::RTC_OK);
    EXPECT_TRUE(seen.empty());

    // One past the last kind of each table: refused, and no event calls it.
    PreRecorder stray("stray", seen);
    // Declared on the stack like stray, so a component that stored them in spite of the bad kind
    // would be caught by the actions run at the end.
    PostRecorder strayPost("stray", seen);
    m_comp->addPreComponentActionListener(static_cast<RTC::PreComponentActionListenerType>(
                                            RTC::PRE_COMPONENT_ACTION_LISTENER_NUM),
                                          &stray, false);
    m_comp->addPostComponentActionListener(static_cast<RTC::PostComponentActionListenerType>(
                                             RTC::POST_COMPONENT_ACTION_LISTENER_NUM),
                                           &strayPost, false);
    // Removal with a kind outside the table has to be harmless too, not just adding.
    m_comp->removePreComponentActionListener(static_cast<RTC::PreComponentActionListenerType>(
                                               RTC::PRE_COMPONENT_ACTION_LISTENER_NUM),
                                             &stray);
    // Handed over to be owned: deleted on refusal (the address sanitizer
    // would report a leak otherwise).
    m_comp->addPortActionListener(static_cast<RTC::PortActionListenerType>(
                                    RTC::PORT_ACTION_LISTENER_NUM),
                                  new PortRecorder("stray", seen), true);
    // Runs the whole list, including the rate change, because a misplaced listener could have
    // landed under another kind.
    for (const Action& action : actions)
      {
        action.call(*m_comp);
      }
    EXPECT_TRUE(seen.empty());
  }

  // A throwing post listener is treated differently from a throwing pre listener: its exception is
  // not turned into RTC_ERROR but reaches the caller of the operation.
  TEST_F(ComponentTest, PostListenerExceptionLeavesTheOperation)
  {
    struct Thrower : RTC::PostComponentActionListener
    {
      void operator()(RTC::ExecutionContextHandle_t, RTC::ReturnCode_t) override
      {
        throw std::runtime_error("post listener failed");
      }
    };
    m_comp->addPostComponentActionListener(RTC::POST_ON_EXECUTE, new Thrower, true);
    EXPECT_THROW(m_comp->on_execute(0), std::runtime_error);
  }

  // An exception from a callback fails the action and is logged at ERROR
  // with the instance, the action and its text: once when a run of them
  // begins, not at every pass of a context that repeats the action.
  TEST_F(ComponentTest, CallbackExceptionsAreLoggedOncePerRun)
  {
    // Counts occurrences in everything the process has logged so far, so the numbers are totals
    // since the start and not per pass.
    auto count = [](const std::string& text) {
      const std::string log = HostEnvironment::log();
      int n = 0;
      for (std::string::size_type at = log.find(text); at != std::string::npos;
           at = log.find(text, at + 1))
        {
          ++n;
        }
      return n;
    };
    // A name that the other tests do not use. The log is shared by the whole program, and
    // exceptions logged for comp0 elsewhere must not be counted here.
    m_comp->setInstanceName("thrower0");
    const std::string boom = "on_execute of thrower0 threw \"boom\": the action fails";
    const std::string other =
      "on_error of thrower0 threw an exception that is no std::exception: the action fails";
    // Only the beginning of the line; whatever follows the exception's name is not compared.
    const std::string corba = "on_reset of thrower0 threw the CORBA exception BAD_PARAM";
    bool throwing = true;
    // The function refers to locals of this test, so it must not be called after the body has
    // returned.
    m_comp->behaviour = [&](const std::string& callback) -> RTC::ReturnCode_t {
      if (!throwing)
        {
          return RTC::RTC_OK;
        }
      // Each action gets its own sort of exception: a std::exception from onExecute, an int from
      // onError and a CORBA exception from onReset. Each is expected to be logged with its own
      // wording.
      if (callback == "onExecute")
        {
          throw std::runtime_error("boom");
        }
      if (callback == "onError")
        {
          throw 42;
        }
      throw CORBA::BAD_PARAM();
    };
    struct Pass
    {
      bool throws;
      int logged; // lines of each text in the log after the pass
    };
    // Three failing passes, one that returns, two failing again.
    const std::vector<Pass> passes = {{true, 1},  {true, 1}, {true, 1},
                                      {false, 1}, {true, 2}, {true, 2}};
    // Traced: the first pass logs each text once and the next two add nothing. The fourth returns
    // normally, which ends the run without a line. The fifth starts a new run and brings the total
    // to 2, where the sixth leaves it.
    for (std::size_t i = 0; i < passes.size(); ++i)
      {
        throwing = passes[i].throws;
        const RTC::ReturnCode_t expected = throwing ? RTC::RTC_ERROR : RTC::RTC_OK;
        EXPECT_EQ(m_comp->on_execute(1), expected) << i;
        EXPECT_EQ(m_comp->on_error(1), expected) << i;
        EXPECT_EQ(m_comp->on_reset(1), expected) << i;
        // The three actions fail side by side in each pass, so their runs have to be kept apart: a
        // failure of one must not silence or repeat the line of another.
        for (const std::string& text : {boom, other, corba})
          {
            EXPECT_EQ(count(text), passes[i].logged) << text << " after pass " << i;
          }
      }
    // Checks the head of the line as well: level, then instance name, then the escape sequence
    // that resets the terminal colour, directly followed by the text.
    EXPECT_NE(HostEnvironment::log().find("ERROR: thrower0: \x1b[0m" + boom), std::string::npos)
      << HostEnvironment::log();
  }

  // Uses a class without overrides, since RecordingComponent replaces nearly all the callbacks
  // whose default behaviour is wanted here.
  TEST(ComponentDefaults, DefaultCallbacksAnswerOkAndLogTheirText)
  {
    // A component class that overrides nothing.
    class Plain : public RTC::DataFlowComponentBase
    {
    public:
      using RTC::DataFlowComponentBase::DataFlowComponentBase;
    };
    std::unique_ptr<Plain> comp(new Plain(HostEnvironment::host()));
    comp->setInstanceName("plain0");
    comp->init();

    // Pairs an operation with the text its default callback logs. The texts are matched letter by
    // letter, so "onRatechanged" is spelt here as it appears in the log.
    const std::vector<std::pair<std::function<RTC::ReturnCode_t()>, std::string>> calls = {
      {[&] { return comp->on_startup(2); }, "onStartup(2)"},
      {[&] { return comp->on_shutdown(2); }, "onShutdown(2)"},
      {[&] { return comp->on_activated(2); }, "onActivated(2)"},
      {[&] { return comp->on_deactivated(2); }, "onDeactivated(2)"},
      {[&] { return comp->on_execute(2); }, "onExecute(2)"},
      {[&] { return comp->on_aborting(2); }, "onAborting(2)"},
      {[&] { return comp->on_error(2); }, "onError(2)"},
      {[&] { return comp->on_reset(2); }, "onReset(2)"},
      {[&] { return comp->on_state_update(2); }, "onStateUpdate(2)"},
      {[&] { return comp->on_rate_changed(2); }, "onRatechanged(2)"},
      {[&] { return comp->on_initialize(); }, "onInitialize()"},
      {[&] { return comp->on_finalize(); }, "onFinalize()"},
    };
    for (const auto& call : calls)
      {
        EXPECT_EQ(call.first(), RTC::RTC_OK) << call.second;
        // Includes the instance name, which no other test uses, so a line from another component
        // cannot satisfy the search.
        EXPECT_NE(HostEnvironment::log().find("plain0: \x1b[0m" + call.second), std::string::npos)
          << call.second;
      }
  }

  // Without setReadAll and setWriteAll, on_execute leaves the ports alone. With them, reading
  // comes before the callback, and writing after it but before the post listener.
  TEST_F(ComponentTest, ExecuteReadsAndWritesAllPortsWhenAsked)
  {
    TestInPort in(m_log, "in");
    TestOutPort out(m_log, "out");
    ASSERT_TRUE(m_comp->addInPort("in", in));
    ASSERT_TRUE(m_comp->addOutPort("out", out));
    m_comp->addPostComponentActionListener(RTC::POST_ON_EXECUTE, new PostRecorder("Execute", m_log),
                                           true);
    take();

    m_comp->on_execute(0);
    EXPECT_EQ(take(), (Log{"onExecute(0)", "post Execute(0) 0"}));

    // The first flag turns the reading within on_execute on. The second tells whether to go on
    // past a failed port, which does not matter with one port.
    m_comp->setReadAll(true, false);
    m_comp->setWriteAll(true, false);
    // A failing callback, to show that the ports are written all the same and that the error is
    // still what on_execute returns.
    m_comp->behaviour = [](const std::string&) { return RTC::RTC_ERROR; };
    EXPECT_EQ(m_comp->on_execute(0), RTC::RTC_ERROR);
    EXPECT_EQ(take(),
              (Log{"read comp0.in", "onExecute(0)", "write comp0.out", "post Execute(0) 1"}));
  }

  // Interfaces are activated once onActivated has run and deactivated before onDeactivated runs,
  // so on activation the callback comes first and on deactivation last.
  TEST_F(ComponentTest, PortsAreActivatedAfterAndDeactivatedBeforeTheCallback)
  {
    TestPort port(m_log, "p");
    ASSERT_TRUE(m_comp->addPort(port));
    take();
    // The callbacks fail on purpose: the ports are switched regardless of the callback's result.
    m_comp->behaviour = [](const std::string&) { return RTC::RTC_ERROR; };
    m_comp->on_activated(0);
    m_comp->on_deactivated(0);
    EXPECT_EQ(take(), (Log{"onActivated(0)", "activate comp0.p", "deactivate comp0.p",
                           "onDeactivated(0)"}));
  }

  TEST_F(ComponentTest, ReadAllAndWriteAllStopAtAFailedPortUnlessToTheEnd)
  {
    // With no ports there is nothing that can fail, so both answer true.
    EXPECT_TRUE(m_comp->readAll());
    EXPECT_TRUE(m_comp->writeAll());

    TestInPort in1(m_log, "in1"), in2(m_log, "in2"), in3(m_log, "in3");
    TestOutPort out1(m_log, "out1"), out2(m_log, "out2"), out3(m_log, "out3");
    for (TestInPort* p : {&in1, &in2, &in3})
      {
        // Passes the port's own name text to the call that renames the port to "comp0.in1", so the
        // old text has to stay readable during the renaming.
        ASSERT_TRUE(m_comp->addInPort(p->getName(), *p));
      }
    for (TestOutPort* p : {&out1, &out2, &out3})
      {
        ASSERT_TRUE(m_comp->addOutPort(p->getName(), *p));
      }
    // The middle port fails, so the ports recorded after it tell whether the loop stopped or went
    // on.
    in2.result = false;
    out2.result = false;
    take();

    // The first flag concerns on_execute alone: called directly, readAll and writeAll work
    // although it is false. With the second flag false they stop at the failed port, so in3 and
    // out3 are not touched.
    m_comp->setReadAll(false, false);
    m_comp->setWriteAll(false, false);
    EXPECT_FALSE(m_comp->readAll());
    EXPECT_FALSE(m_comp->writeAll());
    EXPECT_EQ(take(),
              (Log{"read comp0.in1", "read comp0.in2", "write comp0.out1", "write comp0.out2"}));

    // To the end: the third port is now handled as well, but the result is still false because one
    // port failed.
    m_comp->setReadAll(false, true);
    m_comp->setWriteAll(false, true);
    EXPECT_FALSE(m_comp->readAll());
    EXPECT_FALSE(m_comp->writeAll());
    EXPECT_EQ(take(), (Log{"read comp0.in1", "read comp0.in2", "read comp0.in3", "write comp0.out1",
                           "write comp0.out2", "write comp0.out3"}));
  }

  // ---- profile and SDO operations ---------------------------------------------------

  TEST_F(ComponentTest, ProfileReadsThePropertiesAsTheyStand)
  {
    plinth::Properties prop;
    prop.setProperty("type_name", "Recorder");
    prop.setProperty("version", "1.0.0");
    prop.setProperty("vendor", "acme");
    prop.setProperty("category", "test");
    prop.setProperty("exec_cxt.periodic.rate", "100");
    // The set has no instance_name, and the profile below still shows comp0: the properties are
    // merged into the existing ones, not put in their place.
    m_comp->setProperties(prop);
    TestPort first(m_log, "first"), second(m_log, "second");
    ASSERT_TRUE(m_comp->addPort(first));
    ASSERT_TRUE(m_comp->addPort(second));

    // Written directly: the profile shows it, the kept identity does not.
    m_comp->getProperties().setProperty("vendor", "changed");

    RTC::ComponentProfile_var profile = m_comp->get_component_profile();
    EXPECT_STREQ(profile->instance_name, "comp0");
    EXPECT_STREQ(profile->type_name, "Recorder");
    // A description that was never set comes out as empty text.
    EXPECT_STREQ(profile->description, "");
    EXPECT_STREQ(profile->version, "1.0.0");
    EXPECT_STREQ(profile->vendor, "changed");
    EXPECT_STREQ(profile->category, "test");
    EXPECT_TRUE(CORBA::is_nil(profile->parent));
    ASSERT_EQ(profile->port_profiles.length(), 2u);
    // Ports appear in the order they were added, under their prefixed names.
    EXPECT_STREQ(profile->port_profiles[0].name, "comp0.first");
    EXPECT_STREQ(profile->port_profiles[1].name, "comp0.second");

    // Starts with a text that the profile does not hold, so a missing description entry can be
    // told from one that is present and empty.
    std::string description = "absent";
    std::string rate;
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i)
      {
        // Set beforehand because the extraction leaves it unchanged when the entry holds no
        // string. On success it points into the entry, which keeps ownership, so the text is
        // copied below.
        const char* value = "";
        profile->properties[i].value >>= value;
        if (std::string(profile->properties[i].name) == "description")
          {
            description = value;
          }
        if (std::string(profile->properties[i].name) == "exec_cxt.periodic.rate")
          {
            rate = value;
          }
      }
    EXPECT_EQ(description, "");
    EXPECT_EQ(rate, "100");
    // The node itself exists, although nobody gave it a value.
    EXPECT_NE(m_comp->getProperties().findNode("description"), nullptr);

    EXPECT_STREQ(m_comp->getTypeName(), "Recorder");
    EXPECT_STREQ(m_comp->getCategory(), "test");
    // The caller owns the returned string; the _var frees it.
    CORBA::String_var type = m_comp->get_sdo_type();
    EXPECT_STREQ(type, "");
    // Applying the same properties again overwrites the vendor that was written directly, so the
    // profile returns to "acme".
    m_comp->setProperties(prop);
    RTC::ComponentProfile_var again = m_comp->get_component_profile();
    EXPECT_STREQ(again->vendor, "acme");
  }

  TEST_F(ComponentTest, InstanceNameReachesIdentityPropertiesAndLog)
  {
    m_comp->setInstanceName("renamed0");
    EXPECT_STREQ(m_comp->getInstanceName(), "renamed0");
    CORBA::String_var id = m_comp->get_sdo_id();
    EXPECT_STREQ(id, "renamed0");
    EXPECT_EQ(m_comp->getProperties().getProperty("instance_name"), "renamed0");
    // The line about the renaming already carries the new name at its head, so the logger has to
    // be renamed before it is written.
    EXPECT_NE(HostEnvironment::log().find("renamed0: \x1b[0msetInstanceName(renamed0)"),
              std::string::npos);
  }

  // An unset list of names gives an empty result, not one empty name, although the property's node
  // exists.
  TEST_F(ComponentTest, NamingNames)
  {
    EXPECT_TRUE(m_comp->getNamingNames().empty());
    EXPECT_NE(m_comp->getProperties().findNode("naming.names"), nullptr);
    m_comp->getProperties().setProperty("naming.names", "a.rtc, b.rtc,,d.rtc");
    // Split at commas: the blank after a comma is dropped, while the empty entry between two
    // commas is kept as "".
    EXPECT_EQ(m_comp->getNamingNames(), (std::vector<std::string>{"a.rtc", "b.rtc", "", "d.rtc"}));
  }

  // Runs the call and checks both the type of exception and its description. The failures are
  // added without leaving the test, so one wrong operation does not hide the results of the next;
  // what names the operation in the message.
  template <class Exception>
  void expectRaises(const std::function<void()>& call, const char* description, const char* what)
  {
    try
      {
        call();
        ADD_FAILURE() << what << ": nothing raised";
      }
    catch (const Exception& e)
      {
        EXPECT_STREQ(e.description, description) << what;
      }
    catch (...)
      {
        // Catches other types too, which would otherwise end the whole test at the first mismatch.
        ADD_FAILURE() << what << ": another exception";
      }
  }

  TEST_F(ComponentTest, SdoOperationsRaiseWithTheirTexts)
  {
    RTC::RTObject_impl& c = *m_comp;
    // The results go into _var holders so that an operation which returns instead of raising does
    // not leak its result.
    expectRaises<SDOPackage::InvalidParameter>([&] { CORBA::Any_var a = c.get_status("nope"); },
                                               "get_status(): Not found", "get_status");
    expectRaises<SDOPackage::InterfaceNotImplemented>(
      [&] { SDOPackage::Monitoring_var m = c.get_monitoring(); }, "", "get_monitoring");
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { SDOPackage::ServiceProfile_var p = c.get_service_profile("nope"); }, "",
      "get_service_profile");
    // A null name is told apart from an unknown one: it is refused with a text of its own, where
    // the unknown name has an empty description.
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { SDOPackage::ServiceProfile_var p = c.get_service_profile(nullptr); },
      "get_service_profile(): Empty name.", "get_service_profile(null)");
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { SDOPackage::SDOService_var s = c.get_sdo_service("nope"); }, "", "get_sdo_service");
    // The description says get_service() although the operation is get_sdo_service; clients see
    // exactly this text.
    expectRaises<SDOPackage::InvalidParameter>(
      [&] { SDOPackage::SDOService_var s = c.get_sdo_service(nullptr); },
      "get_service(): Empty name.", "get_sdo_service(null)");

    // An unknown name raises with an empty description, so the log is where the name that was
    // asked for can be found.
    EXPECT_NE(HostEnvironment::log().find("InvalidParameter exception: name (nope) is not found"),
              std::string::npos);

    // With nothing registered, the list operations return empty lists and do not raise.
    SDOPackage::NVList_var status = c.get_status_list();
    EXPECT_EQ(status->length(), 0u);
    SDOPackage::ServiceProfileList_var services = c.get_service_profiles();
    EXPECT_EQ(services->length(), 0u);
    SDOPackage::OrganizationList_var owned = c.get_owned_organizations();
    EXPECT_EQ(owned->length(), 0u);
    SDOPackage::OrganizationList_var joined = c.get_organizations();
    EXPECT_EQ(joined->length(), 0u);
    SDOPackage::DeviceProfile_var device = c.get_device_profile();
    EXPECT_STREQ(device->device_type, "");
    SDOPackage::Configuration_var config = c.get_configuration();
    EXPECT_FALSE(CORBA::is_nil(config));
  }

  // ---- execution contexts ------------------------------------------------------------

  TEST_F(ComponentTest, ForeignContextIds)
  {
    // Foreign ids are 1000 plus the slot in the component's list. The test follows the slots
    // through attaching, detaching and reuse.
    Active<FakeContext> a, b, c;
    m_comp->addExecutionContextActionListener(RTC::EC_ATTACHED,
                                              new ContextRecorder("attached", m_log), true);
    m_comp->addExecutionContextActionListener(RTC::EC_DETACHED,
                                              new ContextRecorder("detached", m_log), true);

    EXPECT_EQ(m_comp->attach_context(a.ref()), 1000);
    EXPECT_EQ(m_comp->attach_context(b.ref()), 1001);
    EXPECT_EQ(m_comp->detach_context(1000), RTC::RTC_OK);
    // The slot is already free. The refusal also calls no listener, as the list of lines further
    // down shows a single "detached 1000".
    EXPECT_EQ(m_comp->detach_context(1000), RTC::BAD_PARAMETER);
    // Free slots are left out, so b is the sole entry here although its id is still 1001.
    RTC::ExecutionContextList_var participating = m_comp->get_participating_contexts();
    ASSERT_EQ(participating->length(), 1u);
    // Compared with _is_equivalent because the list holds its own copies of the references, whose
    // pointers may differ.
    EXPECT_TRUE(participating[0]->_is_equivalent(b.ref()));

    EXPECT_EQ(m_comp->attach_context(c.ref()), 1000); // the free slot again
    // Attaching does not look for an earlier entry of the same context: slots 0 and 1 are taken,
    // so it gets slot 2.
    EXPECT_EQ(m_comp->attach_context(c.ref()), 1002); // the same context twice
    // Of the two entries of c, the lookup reports the lower id.
    EXPECT_EQ(m_comp->get_context_handle(c.ref()), 1000);
    EXPECT_EQ(m_comp->get_context_handle(a.ref()), -1);
    EXPECT_EQ(take(), (Log{"attached 1000", "attached 1001", "detached 1000", "attached 1000",
                           "attached 1002"}));

    // Just below the foreign range, just past the last slot in use, and the id that stands for no
    // context.
    for (RTC::ExecutionContextHandle_t id : {999, 1003, -1})
      {
        EXPECT_EQ(m_comp->detach_context(id), RTC::BAD_PARAMETER) << id;
      }
    // 0 would be the first owned context, and this component owns none.
    for (RTC::ExecutionContextHandle_t id : {-1, 0, 1003})
      {
        RTC::ExecutionContext_var none = m_comp->get_context(id);
        EXPECT_TRUE(CORBA::is_nil(none)) << id;
      }
    RTC::ExecutionContext_var foreign = m_comp->get_context(1001);
    EXPECT_TRUE(foreign->_is_equivalent(b.ref()));
    EXPECT_TRUE(m_comp->is_alive(b.ref()));
    // The servant of a is still active: is_alive tells whether the component takes part in the
    // context, not whether the context can be reached.
    EXPECT_FALSE(m_comp->is_alive(a.ref()));
    // Attaching a nil reference is refused with -1, the same answer the lookup gives for an
    // unknown context.
    EXPECT_EQ(m_comp->attach_context(RTC::ExecutionContext::_nil()), -1);

    // Not owned contexts: nothing to finalize with them.
    for (RTC::ExecutionContextHandle_t id : {1000, 1001, 1002})
      {
        // The holders of a, b and c go at the end of this body, before the fixture's component,
        // which would otherwise keep references to servants that are no longer active.
        m_comp->detach_context(id);
      }
  }

  TEST_F(ComponentTest, OwnedContextIdsAndConvenienceOperations)
  {
    Active<FakeContext> owner, foreign;
    Active<PlainContext> plain;
    m_comp->addExecutionContextActionListener(RTC::EC_ATTACHED,
                                              new ContextRecorder("attached", m_log), true);

    // An owned context has to offer the service interface. The refusal takes no id and calls no
    // listener: the next bind still gets 0, and the lines below begin with "attached 0".
    EXPECT_EQ(m_comp->bindContext(plain.ref()), -1); // not a context service
    // Owned ids count from 0, separately from the foreign ones, and binding counts as attaching
    // for the listeners.
    EXPECT_EQ(m_comp->bindContext(owner.ref()), 0);
    EXPECT_EQ(m_comp->attach_context(foreign.ref()), 1000);
    EXPECT_EQ(take(), (Log{"attached 0", "attached 1000"}));

    RTC::ExecutionContext_var own = m_comp->get_context(0);
    EXPECT_TRUE(own->_is_equivalent(owner.ref()));
    // The foreign context does not appear among the owned ones.
    RTC::ExecutionContextList_var owned = m_comp->get_owned_contexts();
    ASSERT_EQ(owned->length(), 1u);
    EXPECT_EQ(m_comp->get_context_handle(owner.ref()), 0);
    EXPECT_TRUE(m_comp->is_alive(owner.ref()));
    // detach_context serves foreign contexts; an owned one cannot be detached by its id.
    EXPECT_EQ(m_comp->detach_context(0), RTC::BAD_PARAMETER);

    // The question is answered from the number alone: ids below 1000 count as own, even -5 and
    // 999, for which no context exists.
    for (RTC::ExecutionContextHandle_t id : {-5, 0, 999})
      {
        EXPECT_TRUE(m_comp->isOwnExecutionContext(id)) << id;
      }
    EXPECT_FALSE(m_comp->isOwnExecutionContext(1000));

    // The rate with which the fake context starts.
    EXPECT_DOUBLE_EQ(m_comp->getExecutionRate(0), 1000.0);
    EXPECT_EQ(m_comp->setExecutionRate(0, 50.0), RTC::RTC_OK);
    EXPECT_DOUBLE_EQ(m_comp->getExecutionRate(0), 50.0);
    // A rate the context refuses is reported as refused.
    EXPECT_EQ(m_comp->setExecutionRate(0, -1.0), RTC::BAD_PARAMETER);
    EXPECT_DOUBLE_EQ(m_comp->getExecutionRate(0), 50.0);
    // The same operation with a foreign id reaches the other context, whose rate is kept apart
    // from that of id 0.
    EXPECT_EQ(m_comp->setExecutionRate(1000, 20.0), RTC::RTC_OK);
    EXPECT_DOUBLE_EQ(m_comp->getExecutionRate(1000), 20.0);

    EXPECT_EQ(m_comp->activate(0), RTC::RTC_OK);
    EXPECT_EQ(m_comp->deactivate(1000), RTC::RTC_OK);
    EXPECT_EQ(m_comp->reset(0), RTC::RTC_OK);
    // One past the owned context, one past the foreign one, and -1. With no context behind the id,
    // the rate reads as 0.0 and the other operations answer RTC_ERROR, unlike detach_context,
    // which answers BAD_PARAMETER.
    for (RTC::ExecutionContextHandle_t id : {1, 1001, -1})
      {
        EXPECT_DOUBLE_EQ(m_comp->getExecutionRate(id), 0.0) << id;
        EXPECT_EQ(m_comp->setExecutionRate(id, 1.0), RTC::RTC_ERROR) << id;
        EXPECT_EQ(m_comp->activate(id), RTC::RTC_ERROR) << id;
        EXPECT_EQ(m_comp->deactivate(id), RTC::RTC_ERROR) << id;
        EXPECT_EQ(m_comp->reset(id), RTC::RTC_ERROR) << id;
      }
    m_comp->detach_context(1000);
  }

  // ---- life cycle ----------------------------------------------------------------------

  class LifeCycleTest : public ComponentTest
  {
  protected:
    // Prepares what initialize needs: a context type that the test host can make, and a rate that
    // differs from the 1000.0 of the fake contexts. The listener marks the end of on_initialize,
    // so tests can see what comes after it.
    LifeCycleTest()
    {
      plinth::Properties prop;
      prop.setProperty("exec_cxt.periodic.type", "PeriodicExecutionContext");
      prop.setProperty("exec_cxt.periodic.rate", "100");
      m_comp->setProperties(prop);
      m_comp->addPostComponentActionListener(RTC::POST_ON_INITIALIZE,
                                             new PostRecorder("Initialize", m_log), true);
    }

    //! Whether the servant is still active in the POA.
    bool active()
    {
      // Goes from the component's reference to its id and from there to the servant. The second
      // step raises ObjectNotActive once finalizing has taken the component out of the POA.
      try
        {
          PortableServer::POA_ptr poa = testkit::poa();
          PortableServer::ObjectId_var id = poa->reference_to_id(m_comp->getObjRef());
          PortableServer::Servant servant = poa->id_to_servant(id);
          // id_to_servant hands out the servant with an added reference, which has to be given
          // back or the component would not be released.
          servant->_remove_ref();
          return true;
        }
      catch (const PortableServer::POA::ObjectNotActive&)
        {
          return false;
        }
    }
  };

  TEST_F(LifeCycleTest, ExitAndFinalizeNeedAnInitialisedComponent)
  {
    EXPECT_EQ(m_comp->exit(), RTC::PRECONDITION_NOT_MET);
    EXPECT_EQ(m_comp->finalize(), RTC::PRECONDITION_NOT_MET);

    // No context of that kind: initialisation fails and the component
    // stays created.
    m_comp->getProperties().setProperty("exec_cxt.periodic.type", "NoSuchContext");
    // The host answers null for a kind it does not know, and initialize fails before onInitialize:
    // the log stays empty.
    EXPECT_EQ(m_comp->initialize(), RTC::RTC_ERROR);
    RTC::ExecutionContextList_var owned = m_comp->get_owned_contexts();
    EXPECT_EQ(owned->length(), 0u);
    EXPECT_EQ(m_comp->exit(), RTC::PRECONDITION_NOT_MET);
    EXPECT_EQ(take(), Log{});
  }

  TEST_F(LifeCycleTest, FailedInitializeBindsButStartsNothing)
  {
    // Fails onInitialize alone, so that a later callback would answer normally if it were called
    // by mistake.
    m_comp->behaviour = [](const std::string& callback) {
      return callback == "onInitialize" ? RTC::RTC_ERROR : RTC::RTC_OK;
    };
    EXPECT_EQ(m_comp->initialize(), RTC::RTC_ERROR);
    // There is no "onStartup(0)": the context is not started after a failed onInitialize.
    EXPECT_EQ(take(), (Log{"onInitialize(0)", "post Initialize(0) 1"}));
    // The context was made and bound before the callback failed, so id 0 is valid, but exit still
    // refuses because the component never became initialised.
    RTC::ExecutionContext_var ec = m_comp->get_context(0);
    ASSERT_FALSE(CORBA::is_nil(ec));
    EXPECT_FALSE(ec->is_running());
    EXPECT_EQ(m_comp->exit(), RTC::PRECONDITION_NOT_MET);
    // The component's end takes the context down with it.
  }

  TEST_F(LifeCycleTest, InitializeStartsItsContextAndExitFinalizesOnce)
  {
    ASSERT_EQ(m_comp->initialize(), RTC::RTC_OK);
    // The context is started after on_initialize has finished with its listeners, and onStartup
    // has run by the time initialize returns.
    EXPECT_EQ(take(), (Log{"onInitialize(0)", "post Initialize(0) 0", "onStartup(0)"}));
    RTC::ExecutionContext_var ec = m_comp->get_context(0);
    ASSERT_FALSE(CORBA::is_nil(ec));
    EXPECT_TRUE(ec->is_running());
    // The rate from exec_cxt.periodic.rate in the fixture's properties.
    EXPECT_DOUBLE_EQ(m_comp->getExecutionRate(0), 100.0);
    EXPECT_EQ(m_comp->finalize(), RTC::PRECONDITION_NOT_MET); // before exit

    // Set before the context's thread runs the component's callbacks,
    // which read it.
    m_comp->behaviour = [](const std::string& callback) {
      return callback == "onFinalize" ? RTC::BAD_PARAMETER : RTC::RTC_OK;
    };
    ASSERT_EQ(m_comp->activate(0), RTC::RTC_OK);
    // Activation is carried out by the context's thread, so the state has to be awaited. From here
    // on that thread writes m_log, which has no lock; the test does not read the log until exit
    // has stopped the context.
    ASSERT_TRUE(testkit::waitFor(
      [this, &ec] { return ec->get_component_state(m_comp->getObjRef()) == RTC::ACTIVE_STATE; },
      testkit::scaled(std::chrono::seconds(20))));
    EXPECT_EQ(m_comp->exit(), RTC::BAD_PARAMETER); // what onFinalize answered
    // The servant leaves the POA even though onFinalize answered an error.
    EXPECT_FALSE(active());

    // Deactivated (its cycles end), then the context stopped, then
    // finalized; never again.
    Log events = take();
    // How many cycles ran before exit depends on timing, so the cyclic lines are dropped, along
    // with onActivated. What remains is the fixed order of the shutdown.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& e) {
                                  return e == "onExecute(0)" || e == "onStateUpdate(0)" ||
                                         e == "onActivated(0)";
                                }),
                 events.end());
    EXPECT_EQ(events, (Log{"onDeactivated(0)", "onShutdown(0)", "onFinalize(0)"}));
    // A repeated exit answers RTC_OK without doing anything, while finalize refuses; the empty log
    // shows that onFinalize did not run again.
    EXPECT_EQ(m_comp->exit(), RTC::RTC_OK);
    EXPECT_EQ(m_comp->finalize(), RTC::PRECONDITION_NOT_MET);
    EXPECT_EQ(take(), Log{});
  }

  TEST_F(LifeCycleTest, InitializeRunsOnceOnly)
  {
    ASSERT_EQ(m_comp->initialize(), RTC::RTC_OK);
    take();
    // A second call (a remote one, say) makes no second context and runs
    // no second onInitialize.
    EXPECT_EQ(m_comp->initialize(), RTC::PRECONDITION_NOT_MET);
    // Still the single context of the first call.
    RTC::ExecutionContextList_var owned = m_comp->get_owned_contexts();
    EXPECT_EQ(owned->length(), 1u);
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(m_comp->exit(), RTC::RTC_OK);
  }

  TEST_F(LifeCycleTest, ExitSkipsAForeignContextThatCannotBeReached)
  {
    ASSERT_EQ(m_comp->initialize(), RTC::RTC_OK);
    // Held by pointer so that it can be destroyed in the middle of the test, while the component
    // still has its reference.
    auto foreign = std::make_unique<Active<FakeContext>>();
    // With name and log set, a call that did reach the servant would leave a "foreign" line and
    // break the comparison below.
    foreign->servant().name = "foreign";
    foreign->servant().log = &m_log;
    ASSERT_EQ(m_comp->attach_context(foreign->ref()), 1000);
    // Its servant goes, as with a process that died: every call on the
    // reference raises.
    foreign.reset();
    take();

    // An unreachable context does not hold up finalizing, in contrast to a reachable one that
    // keeps the component attached.
    EXPECT_EQ(m_comp->exit(), RTC::RTC_OK);
    EXPECT_EQ(take(), (Log{"onShutdown(0)", "onFinalize(0)"}));
    EXPECT_FALSE(active());
  }

  TEST_F(LifeCycleTest, InstanceNameTextStaysWhileOtherPropertiesChange)
  {
    m_comp->setInstanceName("Kept0");
    // Keeps the pointer, not a copy: callers may hold on to it while properties change.
    const char* name = m_comp->getInstanceName();
    plinth::Properties prop;
    prop.setProperty("description", "another");
    // The properties carry the same name again; setting an equal name must not replace the stored
    // text.
    prop.setProperty("instance_name", "Kept0");
    m_comp->setProperties(prop);
    // The same text, not a copy freed and made again.
    EXPECT_EQ(name, m_comp->getInstanceName());
    EXPECT_STREQ(name, "Kept0");
  }

  TEST_F(LifeCycleTest, ExitLeavesForeignContextsWithoutStoppingThem)
  {
    ASSERT_EQ(m_comp->initialize(), RTC::RTC_OK);
    // This context has no onRemove hook, so it accepts remove_component without detaching the
    // component.
    Active<FakeContext> foreign;
    foreign.servant().name = "foreign";
    foreign.servant().log = &m_log;
    ASSERT_EQ(m_comp->attach_context(foreign.ref()), 1000);
    take();

    // A context that does not detach the component: it stays exiting.
    EXPECT_EQ(m_comp->exit(), RTC::PRECONDITION_NOT_MET);
    // The own context is stopped first, then the foreign one is asked to deactivate and to remove
    // the component. There is no "foreign stop", as other components may be running in it, and no
    // onFinalize yet.
    EXPECT_EQ(take(),
              (Log{"onShutdown(0)", "foreign deactivate_component", "foreign remove_component"}));
    // The second exit neither finalizes nor asks the foreign context again: the next take() holds
    // nothing but onFinalize.
    EXPECT_EQ(m_comp->exit(), RTC::RTC_OK);
    // Finalizing is refused as long as a context is attached, and the component stays active in
    // the POA.
    EXPECT_EQ(m_comp->finalize(), RTC::PRECONDITION_NOT_MET);
    EXPECT_TRUE(active());

    // Once it is detached, finalizing completes.
    EXPECT_EQ(m_comp->detach_context(1000), RTC::RTC_OK);
    // detach_context does not finalize by itself; the pending step has to be asked for.
    EXPECT_EQ(m_comp->finalize(), RTC::RTC_OK);
    EXPECT_EQ(take(), (Log{"onFinalize(0)"}));
    EXPECT_FALSE(active());
  }

  TEST_F(LifeCycleTest, ForeignContextThatDetachesLetsExitFinalize)
  {
    ASSERT_EQ(m_comp->initialize(), RTC::RTC_OK);
    Active<FakeContext> foreign;
    foreign.servant().name = "foreign";
    foreign.servant().log = &m_log;
    RecordingComponent* comp = m_comp.get();
    // Stands for a context that detaches the component while handling remove_component. It runs
    // inside exit, so detach_context has to be callable from there.
    foreign.servant().onRemove = [comp] { comp->detach_context(1000); };
    ASSERT_EQ(m_comp->attach_context(foreign.ref()), 1000);
    take();

    // The slot is already free when exit looks at its contexts again, so finalizing follows in the
    // same call.
    EXPECT_EQ(m_comp->exit(), RTC::RTC_OK);
    EXPECT_EQ(take(), (Log{"onShutdown(0)", "foreign deactivate_component",
                           "foreign remove_component", "onFinalize(0)"}));
  }

  TEST(ComponentListeners, DestroyingTheComponentDeletesOnlyAutoCleanListeners)
  {
    struct Tracked : RTC::PortActionListener
    {
      // The flag lives outside the listener, so it can still be read once the listener has been
      // deleted.
      explicit Tracked(bool& destroyed) : m_destroyed(destroyed) {}
      ~Tracked() override { m_destroyed = true; }
      void operator()(const RTC::PortProfile&) override {}
      bool& m_destroyed;
    };
    struct TrackedSet : RTC::ConfigurationSetListener
    {
      explicit TrackedSet(bool& destroyed) : m_destroyed(destroyed) {}
      ~TrackedSet() override { m_destroyed = true; }
      void operator()(const plinth::Properties&) override {}
      bool& m_destroyed;
    };
    // One pair of flags per listener family: an owned listener, which has to be deleted, and a
    // kept one, which must not be.
    bool ownedPort = false, keptPort = false, ownedSet = false, keptSet = false;
    // Declared outside the inner scope, so these outlive the component. They are stack objects,
    // and deleting them would be an error.
    Tracked kept(keptPort);
    TrackedSet keptConfig(keptSet);
    {
      // The end of this scope destroys the component, and with it the listeners that were added
      // with true.
      Log log;
      RecordingComponent comp(HostEnvironment::host(), log);
      comp.addPortActionListener(RTC::ADD_PORT, new Tracked(ownedPort), true);
      comp.addPortActionListener(RTC::REMOVE_PORT, &kept, false);
      comp.addConfigurationSetListener(RTC::ON_ADD_CONFIG_SET, new TrackedSet(ownedSet), true);
      comp.addConfigurationSetListener(RTC::ON_SET_CONFIG_SET, &keptConfig, false);
    }
    EXPECT_TRUE(ownedPort);
    EXPECT_TRUE(ownedSet);
    EXPECT_FALSE(keptPort);
    EXPECT_FALSE(keptSet);
  }

  TEST_F(ComponentTest, ConfigurationListenersOfComponentAndAdminAreTheSame)
  {
    struct Name : RTC::ConfigurationSetNameListener
    {
      void operator()(const char*) override { ++calls; }
      int calls = 0;
    };
    Name listener;
    // Gives the component a configuration set named "default" that can be activated.
    m_comp->getProperties().setProperty("conf.default.x", "1");
    // The admin is a protected member of the component's base, made public by RecordingComponent.
    RTC::ConfigAdmin& admin = m_comp->m_configAdmin;

    // Each of the two ways to add is paired with the other way to remove. Activations one and
    // three find the listener registered, two and four do not, which makes 2 calls. Activating a
    // set that is already active still notifies.
    m_comp->addConfigurationSetNameListener(RTC::ON_ACTIVATE_CONFIG_SET, &listener, false);
    admin.activateConfigurationSet("default");
    admin.removeConfigurationSetNameListener(RTC::ON_ACTIVATE_CONFIG_SET, &listener);
    admin.activateConfigurationSet("default");
    admin.addConfigurationSetNameListener(RTC::ON_ACTIVATE_CONFIG_SET, &listener, false);
    admin.activateConfigurationSet("default");
    m_comp->removeConfigurationSetNameListener(RTC::ON_ACTIVATE_CONFIG_SET, &listener);
    admin.activateConfigurationSet("default");
    EXPECT_EQ(listener.calls, 2);
  }

  // ---- configuration applied at initialisation -------------------------------------------

  TEST_F(ComponentTest, InitialisationAppliesTheConfiguredSet)
  {
    struct Case
    {
      const char* active_config; // null: the key is not set
      int width;
      const char* reported;
    };
    // Falls back to "default" when no set is named, when the named set does not exist, and for
    // "__widget__", although properties exist under that name.
    const std::vector<Case> cases = {
      {nullptr, 320, "default"},
      {"wide", 1024, "wide"},
      {"no_such_set", 320, "default"},
      {"__widget__", 320, "default"},
    };
    for (const Case& c : cases)
      {
        const std::string what = c.active_config ? c.active_config : "(unset)";
        Log log;
        // A new component for each case, so that bindings and the active set do not carry over.
        RecordingComponent comp(HostEnvironment::host(), log);
        plinth::Properties& prop = comp.getProperties();
        prop.setProperty("conf.default.width", "320");
        prop.setProperty("conf.wide.width", "1024");
        // A text that would not convert to an int, as a set of this name is not meant to supply
        // parameter values.
        prop.setProperty("conf.__widget__.width", "text");
        if (c.active_config)
          {
            prop.setProperty("configuration.active_config", c.active_config);
          }
        int width = 0;
        comp.initialization = [&width](RecordingComponent& self) {
          // Binding writes the default text 100 into the variable at once. The value of the
          // configured set follows after onInitialize: in the "wide" case width goes from 0 to 100
          // to 1024.
          EXPECT_TRUE(self.bindParameter("width", width, "100", plinth::stringTo<int>));
          EXPECT_EQ(width, 100);
          // A second binding of the name is refused, and said so.
          int other = 0;
          // The variable other ends with this function. Since the binding is refused, no pointer
          // to it is kept.
          EXPECT_FALSE(self.bindParameter("width", other, "5", plinth::stringTo<int>));
        };
        // Applied also when onInitialize fails.
        comp.behaviour = [](const std::string&) { return RTC::RTC_ERROR; };
        EXPECT_EQ(comp.on_initialize(), RTC::RTC_ERROR) << what;
        EXPECT_EQ(width, c.width) << what;
        EXPECT_STREQ(comp.m_configAdmin.getActiveConfigurationSet().getName(), c.reported) << what;

        // Later changes wait for the next activation.
        prop.setProperty("conf.default.width", "1");
        comp.on_state_update(0);
        EXPECT_EQ(width, c.width) << what;
      }
  }

  // ---- ports ---------------------------------------------------------------------------------

  TEST_F(ComponentTest, AddingPortsNamesThemAndRefusesDuplicates)
  {
    // Two objects with one name, so that the second addition collides with the first.
    TestPort port(m_log, "p"), same(m_log, "p");
    // The listener gets the component so that its lines show the number of ports listed at the
    // moment of the call.
    m_comp->addPortActionListener(RTC::ADD_PORT, new PortRecorder("added", m_log, m_comp.get()),
                                  true);

    EXPECT_TRUE(m_comp->addPort(port));
    EXPECT_FALSE(m_comp->addPort(same));
    // registerPort returns nothing, so the refusal can be seen in the log alone.
    m_comp->registerPort(same);
    EXPECT_NE(HostEnvironment::log().find("addPort(PortBase&) failed."), std::string::npos);
    // Told before registration, also for the port that was then refused.
    EXPECT_EQ(take(),
              (Log{"added comp0.p listed 0", "added comp0.p listed 1", "added comp0.p listed 1"}));

    RTC::PortServiceList_var ports = m_comp->get_ports();
    ASSERT_EQ(ports->length(), 1u);
    EXPECT_TRUE(ports[0]->_is_equivalent(port.getPortRef()));
    RTC::PortProfile_var prof = port.get_port_profile();
    EXPECT_STREQ(prof->name, "comp0.p");
    // Adding the port also makes the component its owner in the port's profile.
    EXPECT_TRUE(prof->owner->_is_equivalent(m_comp->getObjRef()));

    // Another component may have a port of the same name.
    Log otherLog;
    RecordingComponent other(HostEnvironment::host(), otherLog);
    other.setInstanceName("comp1");
    TestPort theirs(otherLog, "p");
    // A name read before the port is renamed stays readable after it.
    const char* before = theirs.getName();
    // An independent copy, taken before the renaming, to compare the old pointer's text with.
    const std::string beforeText = before;
    EXPECT_TRUE(other.addPort(theirs));
    EXPECT_STREQ(theirs.getName(), "comp1.p");
    EXPECT_EQ(std::string(before), beforeText);
  }

  TEST_F(ComponentTest, PortsOfOneNameAddedAtOnceRegisterOnce)
  {
    // Uses the admin directly, without a component around it, to test its own guard: the name
    // check and the registration have to be one step.
    RTC::PortAdmin admin(testkit::orb(), testkit::poa());
    // Ports already there make the name test take a while.
    TestPort a(m_log, "a"), b(m_log, "b"), c(m_log, "c");
    for (TestPort* p : {&a, &b, &c})
      {
        ASSERT_TRUE(admin.addPort(*p));
      }
    // Whether the two threads collide depends on timing, hence many rounds, each with a new name.
    for (int round = 0; round < 200; ++round)
      {
        const std::string name = "race" + std::to_string(round);
        TestPort first(m_log, name.c_str()), second(m_log, name.c_str());
        // ready serves as a starting gate: each thread counts itself in and spins until both have
        // arrived, so the two addPort calls begin nearly together.
        std::atomic<int> ready{0}, added{0};
        std::atomic<TestPort*> kept{nullptr};
        auto add = [&](TestPort& port) {
          ++ready;
          while (ready.load() < 2)
            {
            }
          if (admin.addPort(port))
            {
              ++added;
              // Written by the one thread whose port was accepted, and read after both threads
              // have been joined.
              kept = &port;
            }
        };
        // std::thread copies its arguments, so the ports are passed through std::ref to reach the
        // lambda's reference parameter.
        std::thread one(add, std::ref(first)), two(add, std::ref(second));
        one.join();
        two.join();
        ASSERT_EQ(added.load(), 1) << "round " << round;
        RTC::PortServiceList_var ports = admin.getPortServiceList();
        // The three standing ports and the one that won.
        ASSERT_EQ(ports->length(), 4u) << "round " << round;
        // Removed before the port object ends with this round, and so that the next round starts
        // with three ports again.
        EXPECT_TRUE(admin.removePort(*kept.load()));
      }
    // The three ports are declared after admin and destroyed before it, so they are taken out here
    // while they still exist.
    admin.finalizePorts();
  }

  TEST_F(ComponentTest, DataPortsAreInitialisedFromTheirNode)
  {
    // common is the node shared by the ports of one direction, own the node of the port named
    // "sensor". The two functions hide the difference between input and output ports from the
    // loop.
    struct Case
    {
      const char* common;
      const char* own;
      std::function<bool(RecordingComponent&, RTC::PortBase&)> add;
      std::function<RTC::PortBase*(Log&)> make;
    };
    const std::vector<Case> cases = {
      {"port.inport.dataport", "port.inport.sensor",
       [](RecordingComponent& c, RTC::PortBase& p) {
         // The cast is valid because each row adds only ports that its own make function created.
         return c.addInPort("sensor", static_cast<TestInPort&>(p));
       },
       [](Log& log) -> RTC::PortBase* { return new TestInPort(log, "sensor"); }},
      {"port.outport.dataport", "port.outport.sensor",
       [](RecordingComponent& c, RTC::PortBase& p) {
         return c.addOutPort("sensor", static_cast<TestOutPort&>(p));
       },
       [](Log& log) -> RTC::PortBase* { return new TestOutPort(log, "sensor"); }},
    };
    for (const Case& c : cases)
      {
        Log log;
        RecordingComponent comp(HostEnvironment::host(), log);
        comp.setInstanceName("comp9");
        plinth::Properties& prop = comp.getProperties();
        // One setting under the shared node and one under the port's own, to show that the port
        // gets both.
        prop.setProperty(std::string(c.common) + ".buffer.length", "16");
        prop.setProperty(std::string(c.own) + ".connection_limit", "2");
        std::unique_ptr<RTC::PortBase> port(c.make(log));
        ASSERT_TRUE(c.add(comp, *port)) << c.own;

        // After the addition the own node also holds the shared setting: buffer.length arrives
        // there as 16, next to connection_limit.
        const plinth::Properties* node = prop.findNode(c.own);
        ASSERT_NE(node, nullptr) << c.own;
        EXPECT_EQ(node->getProperty("buffer.length"), "16") << c.own;
        RTC::PortProfile_var profile = port->get_port_profile();
        std::vector<std::string> keys;
        for (CORBA::ULong i = 0; i < profile->properties.length(); ++i)
          {
            // The flows and transports a port offers depend on the
            // registered transports.
            const std::string key(profile->properties[i].name);
            if (key != "dataport.dataflow_type" && key != "dataport.interface_type")
              {
                keys.push_back(key);
              }
          }
        // The comparison includes the order: the keys about the port's type come first, then
        // connection_limit from its own node, then the buffer.length merged in from the shared
        // one.
        EXPECT_EQ(keys, (std::vector<std::string>{"port.port_type", "dataport.data_type",
                                                  "dataport.subscription_type", "connection_limit",
                                                  "buffer.length"}))
          << c.own;

        // A second port of the name is refused and not initialised, but
        // its node stays.
        std::unique_ptr<RTC::PortBase> twin(c.make(log));
        EXPECT_FALSE(c.add(comp, *twin)) << c.own;
        RTC::PortProfile_var twinProfile = twin->get_port_profile();
        // Fewer entries than the accepted port has, so the settings of the node did not reach the
        // refused one.
        EXPECT_EQ(twinProfile->properties.length(), 3u) << c.own;
        // The port is destroyed before the component, being declared after it, so it has to be
        // taken out while both exist.
        comp.finalizePorts();
      }
  }

  // The component keeps port objects and port references, and the ways of removing act on
  // different parts: the test goes through removal by name, by reference, as an input port, and by
  // finalizing.
  TEST_F(ComponentTest, RemovingPorts)
  {
    TestPort object(m_log, "object");
    TestPort remote(m_log, "remote");
    TestInPort plainIn(m_log, "plain_in");
    ASSERT_TRUE(m_comp->addPort(object));
    ASSERT_TRUE(m_comp->addPort(plainIn));
    // A port known by its reference alone (as a delegated port would be).
    RTC::PortService_var remoteRef = RTC::PortService::_duplicate(remote.getPortRef());
    // This overload knows nothing of the port object. The second attempt is refused as a
    // duplicate.
    ASSERT_TRUE(m_comp->addPort(remoteRef.in()));
    EXPECT_FALSE(m_comp->addPort(remoteRef.in()));
    m_comp->addPortActionListener(RTC::REMOVE_PORT, new PortRecorder("removed", m_log), true);
    take();

    // Unknown names change nothing.
    m_comp->deletePortByName("comp0.none");
    // A null name is accepted and ignored, like an unknown one.
    m_comp->deletePortByName(nullptr);

    // By reference: only the reference goes, an unknown one is fine.
    Active<FakeContext> notAPort;
    TestPort stranger(m_log, "stranger");
    // A reference that was never added still gives true.
    EXPECT_TRUE(m_comp->removePort(stranger.getPortRef()));
    // Takes the port out of the list that get_ports returns while its object stays registered,
    // which is why object appears again in the finalizing lines.
    EXPECT_TRUE(m_comp->removePort(object.getPortRef()));
    RTC::PortServiceList_var ports = m_comp->get_ports();
    // What is left are plain_in and the port added by reference.
    EXPECT_EQ(ports->length(), 2u);

    // Registered with addPort, not addInPort: removed, but not an input
    // port of the component.
    EXPECT_FALSE(m_comp->removeInPort(plainIn));
    // Removed in spite of the false answer: its object reference is gone.
    EXPECT_TRUE(CORBA::is_nil(plainIn.getPortRef()));

    // The object is still registered; finalizing removes it.
    m_comp->finalizePorts();
    // finalizePorts found the object although its reference had left the list before.
    EXPECT_TRUE(CORBA::is_nil(object.getPortRef()));
    ports = m_comp->get_ports();
    // The port added by reference has no object here to finalize, so it survives finalizePorts.
    ASSERT_EQ(ports->length(), 1u);
    EXPECT_TRUE(ports[0]->_is_equivalent(remoteRef));
    // The remove listener was told of plain_in alone: neither the removal by reference nor
    // finalizePorts calls it. In the other direction, just finalizing deactivates the interfaces
    // first, while removeInPort goes straight to disconnecting.
    EXPECT_EQ(take(), (Log{"removed comp0.plain_in", "disconnect_all comp0.plain_in",
                           "deactivate comp0.object", "disconnect_all comp0.object"}));
    // The component outlives the port called remote, so the last reference to it is taken out
    // before that object goes.
    m_comp->removePort(remoteRef.in());
  }
}
