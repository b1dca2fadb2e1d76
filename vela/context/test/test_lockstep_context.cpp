// The lockstep execution context: each tick is one pass on the caller's
// thread, which makes the participant state machine observable pass by
// pass. Also the participant list, the refused requests and the binding of
// an owning component.

#include <vela/LockstepExecutionContext.h>
#include <vela/detail/ContextOwner.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ContextTestSupport.h"

namespace
{
  using ectest::Component;
  using ectest::ContextHolder;
  using ectest::ServantHolder;
  using ectest::waitFor;

  typedef ContextHolder<RTC::LockstepExecutionContext> Lockstep;
  typedef std::vector<std::string> Journal;

  class LockstepWithComponent : public ::testing::Test
  {
  protected:
    //! The callbacks of the next tick.
    Journal tick()
    {
      comp->clearJournal();
      ec->tick();
      return comp->journal();
    }

    ServantHolder<> comp;
    Lockstep ec;
  };

  TEST_F(LockstepWithComponent, TickRunsOnePassOnTheCallersThreadWithoutStart)
  {
    ec->tick(); // no participant yet
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    EXPECT_TRUE(tick().empty()); // inactive: no action
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    EXPECT_EQ(Journal({"on_activated"}), tick());
    EXPECT_EQ(std::this_thread::get_id(), comp->lastThread());
    EXPECT_EQ(Journal({"on_execute", "on_state_update"}), tick());
    EXPECT_FALSE(ec->is_running());

    // Started and stopped, the context still steps on every tick.
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    EXPECT_EQ(Journal({"on_execute", "on_state_update"}), tick());
  }

  // One step of a scenario: a request, or a tick with the callbacks it
  // runs; then the state the participant is in.
  struct Step
  {
    enum Kind
    {
      TICK,
      ACTIVATE,
      RESET
    } kind;
    Journal callbacks;
    RTC::LifeCycleState state;
  };

  struct Scenario
  {
    const char* name;
    std::vector<std::string> failing; // callbacks that answer RTC_ERROR
    const char* raising;              // callback that raises a system exception
    std::vector<Step> steps;
  };

  TEST(LockstepContext, StateMachineRunsTheCallbacksOfEachPass)
  {
    using S = Step;
    const RTC::LifeCycleState INACTIVE = RTC::INACTIVE_STATE, ACTIVE = RTC::ACTIVE_STATE,
                              ERROR = RTC::ERROR_STATE;
    const std::vector<Scenario> scenarios = {
      {"activation that fails: active first, error at the next pass",
       {"on_activated"},
       nullptr,
       {{S::ACTIVATE, {}, INACTIVE},
        {S::TICK, {"on_activated"}, ACTIVE},
        {S::TICK, {"on_deactivated", "on_aborting"}, ERROR},
        {S::TICK, {"on_error"}, ERROR}}},
      {"on_execute that fails skips on_state_update",
       {"on_execute"},
       nullptr,
       {{S::ACTIVATE, {}, INACTIVE},
        {S::TICK, {"on_activated"}, ACTIVE},
        {S::TICK, {"on_execute"}, ACTIVE},
        {S::TICK, {"on_deactivated", "on_aborting"}, ERROR}}},
      {"on_state_update that fails",
       {"on_state_update"},
       nullptr,
       {{S::ACTIVATE, {}, INACTIVE},
        {S::TICK, {"on_activated"}, ACTIVE},
        {S::TICK, {"on_execute", "on_state_update"}, ACTIVE},
        {S::TICK, {"on_deactivated", "on_aborting"}, ERROR}}},
      {"on_execute that raises fails as well",
       {},
       "on_execute",
       {{S::ACTIVATE, {}, INACTIVE},
        {S::TICK, {"on_activated"}, ACTIVE},
        {S::TICK, {"on_execute"}, ACTIVE},
        {S::TICK, {"on_deactivated", "on_aborting"}, ERROR},
        {S::TICK, {"on_error"}, ERROR}}},
      {"a reset leaves the error state through on_reset",
       {"on_execute"},
       nullptr,
       {{S::ACTIVATE, {}, INACTIVE},
        {S::TICK, {"on_activated"}, ACTIVE},
        {S::TICK, {"on_execute"}, ACTIVE},
        {S::TICK, {"on_deactivated", "on_aborting"}, ERROR},
        {S::RESET, {}, ERROR},
        {S::TICK, {"on_reset"}, INACTIVE},
        {S::TICK, {}, INACTIVE}}},
      {"a reset whose on_reset fails is dropped",
       {"on_execute", "on_reset"},
       nullptr,
       {{S::ACTIVATE, {}, INACTIVE},
        {S::TICK, {"on_activated"}, ACTIVE},
        {S::TICK, {"on_execute"}, ACTIVE},
        {S::TICK, {"on_deactivated", "on_aborting"}, ERROR},
        {S::RESET, {}, ERROR},
        {S::TICK, {"on_reset"}, ERROR},
        {S::TICK, {"on_error"}, ERROR}}},
    };
    for (const Scenario& s : scenarios)
      {
        SCOPED_TRACE(s.name);
        ServantHolder<> c;
        Lockstep context;
        for (const std::string& failing : s.failing)
          {
            c->setResult(failing, RTC::RTC_ERROR);
          }
        if (s.raising != nullptr)
          {
            c->setRaises(s.raising, true);
          }
        ASSERT_EQ(RTC::RTC_OK, context->add_component(c.ref()));
        for (size_t i = 0; i < s.steps.size(); ++i)
          {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = s.steps[i];
            c->clearJournal();
            switch (step.kind)
              {
              case Step::TICK:
                context->tick();
                break;
              case Step::ACTIVATE:
                EXPECT_EQ(RTC::RTC_OK, context->activate_component(c.ref()));
                break;
              case Step::RESET:
                EXPECT_EQ(RTC::RTC_OK, context->reset_component(c.ref()));
                break;
              }
            EXPECT_EQ(step.callbacks, c->journal());
            EXPECT_EQ(step.state, context->get_component_state(c.ref()));
          }
      }
  }

  TEST_F(LockstepWithComponent, RequestsThatDoNotFitTheStateOrTheParticipants)
  {
    ServantHolder<> stranger;
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    const RTC::LightweightRTObject_ptr c = comp.ref();
    const RTC::LightweightRTObject_ptr s = stranger.ref();

    // Inactive.
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->deactivate_component(c));
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->reset_component(c));
    // Active.
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(c));
    tick();
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->activate_component(c));
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->reset_component(c));

    // Not a participant, or no component at all.
    for (RTC::LightweightRTObject_ptr other : {s, RTC::LightweightRTObject::_nil()})
      {
        EXPECT_EQ(RTC::BAD_PARAMETER, ec->activate_component(other));
        EXPECT_EQ(RTC::BAD_PARAMETER, ec->deactivate_component(other));
        EXPECT_EQ(RTC::BAD_PARAMETER, ec->reset_component(other));
        EXPECT_EQ(RTC::BAD_PARAMETER, ec->remove_component(other));
        EXPECT_EQ(RTC::CREATED_STATE, ec->get_component_state(other));
      }

    // An object that is not a data-flow component (the context itself)
    // and a nil reference are refused and change nothing.
    RTC::LightweightRTObject_var notAComponent =
      RTC::LightweightRTObject::_unchecked_narrow(ec.ref());
    EXPECT_EQ(RTC::BAD_PARAMETER, ec->add_component(notAComponent));
    EXPECT_EQ(RTC::BAD_PARAMETER, ec->add_component(RTC::LightweightRTObject::_nil()));
    RTC::ExecutionContextProfile_var profile = ec->get_profile();
    EXPECT_EQ(1u, profile->participants.length());
    EXPECT_EQ(Journal({"on_execute", "on_state_update"}), tick());
  }

  TEST_F(LockstepWithComponent, ParticipantsComeAndGoWithoutDisturbingTheOthers)
  {
    ServantHolder<> second;
    second->setAttachHandle(1003);
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    tick();
    ASSERT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(comp.ref()));

    ASSERT_EQ(RTC::RTC_OK, ec->add_component(second.ref()));
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(comp.ref()));
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(second.ref()));
    RTC::ExecutionContextProfile_var profile = ec->get_profile();
    ASSERT_EQ(2u, profile->participants.length());
    EXPECT_TRUE(profile->participants[0]->_is_equivalent(comp.ref()));
    EXPECT_TRUE(profile->participants[1]->_is_equivalent(second.ref()));

    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(second.ref()));
    EXPECT_EQ(Journal({"on_execute", "on_state_update"}), tick());
    EXPECT_EQ(1003, second->lastHandle());

    // Removing the first leaves the second as it was; the first hears
    // detach_context with its handle and no more callbacks.
    EXPECT_EQ(RTC::RTC_OK, ec->remove_component(comp.ref()));
    EXPECT_EQ(std::vector<RTC::ExecutionContextHandle_t>({1000}), comp->detached());
    EXPECT_EQ(RTC::CREATED_STATE, ec->get_component_state(comp.ref()));
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(second.ref()));
    profile = ec->get_profile();
    ASSERT_EQ(1u, profile->participants.length());
    EXPECT_TRUE(profile->participants[0]->_is_equivalent(second.ref()));
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(Journal({"on_activated", "on_execute", "on_state_update"}), second->journal());
  }

  TEST_F(LockstepWithComponent, DeactivationNeedsATickFromAnotherThread)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    tick();

    // From the thread that drives the ticks: no pass comes during the
    // wait, so it fails; the next tick applies the request.
    EXPECT_EQ(RTC::RTC_ERROR, ec->deactivate_component(comp.ref()));
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(comp.ref()));
    EXPECT_EQ(Journal({"on_deactivated"}), tick());
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));

    // Waiting on another thread while this one ticks, it succeeds.
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    tick();
    std::future<RTC::ReturnCode_t> deactivated =
      std::async(std::launch::async, [&] { return ec->deactivate_component(comp.ref()); });
    while (deactivated.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      {
        ec->tick();
      }
    EXPECT_EQ(RTC::RTC_OK, deactivated.get());
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));
  }

  TEST_F(LockstepWithComponent, DeactivationFromInsideAPassDoesNotWaitForIt)
  {
    // Ten periods a poll: a full wait here would take 100 s.
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(100.0));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    tick();
    std::atomic<int> result{-1};
    comp->setHook("on_execute", [&] {
      comp->setHook("on_execute", nullptr);
      result = ec->deactivate_component(comp.ref());
    });
    std::future<Journal> ticked = std::async(std::launch::async, [&] { return tick(); });
    ASSERT_EQ(std::future_status::ready,
              ticked.wait_for(testkit::scaled(std::chrono::seconds(20))));
    // The pass that asked cannot apply it (the request ends its step); the
    // next one does.
    EXPECT_EQ(Journal({"on_execute"}), ticked.get());
    EXPECT_EQ(RTC::RTC_ERROR, result.load());
    EXPECT_EQ(Journal({"on_deactivated"}), tick());
  }

  // A component servant that owns contexts as the component servant does
  // (ContextOwner), binding each under the handle the test chooses.
  class OwnerComponent : public ectest::RecordingComponent<POA_Corbel::DataFlowComponent>,
                         public RTC::ContextOwner
  {
  public:
    //! The handle the next binding answers (negative: it is refused).
    void prepare(RTC::ExecutionContextHandle_t handle)
    {
      CORBA::Object_var self = _this();
      m_self = RTC::RTObject::_narrow(self);
      m_handle = handle;
    }
    RTC::RTObject_ptr contextOwnerRef() const override { return m_self.in(); }
    RTC::ExecutionContextHandle_t bindOwnedContext(RTC::ExecutionContext_ptr ec) override
    {
      m_bound = RTC::ExecutionContext::_duplicate(ec);
      return m_handle;
    }
    //! The context the last binding named.
    RTC::ExecutionContext_ptr bound() const { return m_bound.in(); }

  private:
    RTC::RTObject_var m_self;
    RTC::ExecutionContext_var m_bound;
    RTC::ExecutionContextHandle_t m_handle = 0;
  };

  TEST(LockstepContext, BindingMakesTheOwnerAParticipantNotListedInTheProfile)
  {
    struct Case
    {
      RTC::ExecutionContextHandle_t handle;
      RTC::ReturnCode_t result;
    };
    // Handles of owned contexts are 0 to 999; the owner refuses with -1.
    const Case cases[] = {{0, RTC::RTC_OK},
                          {999, RTC::RTC_OK},
                          {1000, RTC::RTC_ERROR},
                          {-1, RTC::RTC_ERROR}};
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.handle);
        ServantHolder<OwnerComponent> owner;
        ServantHolder<> other;
        Lockstep ec;
        owner->prepare(c.handle);
        ASSERT_EQ(c.result, ec.servant()->bindOwner(&*owner));
        // The owner is handed the context's own reference.
        ASSERT_FALSE(CORBA::is_nil(owner->bound()));
        EXPECT_TRUE(owner->bound()->_is_equivalent(ec.ref()));
        RTC::ExecutionContextProfile_var profile = ec->get_profile();
        EXPECT_EQ(0u, profile->participants.length());
        if (c.result != RTC::RTC_OK)
          {
            EXPECT_TRUE(CORBA::is_nil(profile->owner));
            EXPECT_EQ(RTC::CREATED_STATE, ec->get_component_state(owner.ref()));
            EXPECT_TRUE(
              ectest::logged("bindContext returns invalid id: " + std::to_string(c.handle)));
            continue;
          }
        EXPECT_TRUE(profile->owner->_is_equivalent(owner.ref()));

        // The owner is driven like any participant, under its handle.
        ASSERT_EQ(RTC::RTC_OK, ec->activate_component(owner.ref()));
        ec->tick();
        EXPECT_EQ(Journal({"on_activated"}), owner->journal());
        EXPECT_EQ(c.handle, owner->lastHandle());

        // Other participants are listed; the owner still is not.
        ASSERT_EQ(RTC::RTC_OK, ec->add_component(other.ref()));
        profile = ec->get_profile();
        ASSERT_EQ(1u, profile->participants.length());
        EXPECT_TRUE(profile->participants[0]->_is_equivalent(other.ref()));
      }

    Lockstep ec;
    EXPECT_EQ(RTC::BAD_PARAMETER, ec.servant()->bindComponent(nullptr));
    EXPECT_EQ(RTC::BAD_PARAMETER, ec.servant()->bindOwner(nullptr));
  }
}
