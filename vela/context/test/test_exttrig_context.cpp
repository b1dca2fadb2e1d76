// The externally triggered execution context: one pass per tick on the
// context's own thread, ticks that merge, ticks kept while the context is
// not started, and taking down a context whose thread waits for a tick.

#include <vela/ExtTrigExecutionContext.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ContextTestSupport.h"

namespace
{
  using ectest::ContextHolder;
  using ectest::ServantHolder;
  using ectest::waitFor;

  // Drives the context through its reference and reads the participant's journal of callbacks. An
  // activation takes effect only in a pass, and a pass needs both a started context and a tick, so
  // the tests vary the order of activation, start and tick. Passes run on another thread, so the
  // tests poll with waitFor before they check what a pass did.
  typedef ContextHolder<RTC::ExtTrigExecutionContext> ExtTrig;
  typedef std::vector<std::string> Journal;

  class ExtTrigWithComponent : public ::testing::Test
  {
  protected:
    void SetUp() override { ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref())); }

    // Declared before ec and so destroyed after it: the context's thread may call the component
    // until the context is gone.
    ServantHolder<> comp;
    ExtTrig ec;
  };

  TEST_F(ExtTrigWithComponent, EachTickRunsOnePassOnTheContextsThread)
  {
    EXPECT_EQ(RTC::PERIODIC, ec->get_kind());
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    // Without a tick nothing is applied.
    EXPECT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));

    ec->tick();
    ASSERT_TRUE(waitFor([&] { return ec->get_component_state(comp.ref()) == RTC::ACTIVE_STATE; }));
    EXPECT_NE(std::this_thread::get_id(), comp->lastThread());
    ec->tick();
    // on_state_update is the last callback of an active pass, so stop cannot cut this pass short
    // and the journal below is exact.
    ASSERT_TRUE(waitFor([&] { return comp->count("on_state_update") == 1; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    EXPECT_EQ(Journal(
                {"on_startup", "on_activated", "on_execute", "on_state_update", "on_shutdown"}),
              comp->journal());
    EXPECT_TRUE(ectest::logged("exttrig_ec: "));
  }

  TEST_F(ExtTrigWithComponent, TicksDuringALongPassMergeIntoOneMorePass)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ec->tick();
    ASSERT_TRUE(waitFor([&] { return comp->count("on_activated") == 1; }));

    comp->holdNext("on_execute");
    ec->tick();
    // The pass must already have taken its tick; otherwise the next three could merge with that
    // one and leave a single on_execute.
    ASSERT_TRUE(waitFor([&] { return comp->held(); }));
    // Each returns at once although the pass goes on.
    ec->tick();
    ec->tick();
    ec->tick();
    comp->release();
    // The held pass gives the first on_state_update, the three merged ticks the second.
    ASSERT_TRUE(waitFor([&] { return comp->count("on_state_update") == 2; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    EXPECT_EQ(2, comp->count("on_execute"));
  }

  TEST_F(ExtTrigWithComponent, ATickWhileNotStartedRunsAtTheNextStart)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    // Before the first start.
    ec->tick();
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return ec->get_component_state(comp.ref()) == RTC::ACTIVE_STATE; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    // No on_execute: the early tick gave one pass, which was spent on the activation.
    EXPECT_EQ(Journal({"on_startup", "on_activated", "on_shutdown"}), comp->journal());

    // After a stop: no pass while stopped, one at the next start.
    comp->clearJournal();
    ec->tick();
    EXPECT_FALSE(ec->is_running());
    EXPECT_TRUE(comp->journal().empty());
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_state_update") == 1; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    // A pass run while stopped would put its callbacks ahead of on_startup, so this also catches
    // one that came after the empty check above.
    EXPECT_EQ(Journal({"on_startup", "on_execute", "on_state_update", "on_shutdown"}),
              comp->journal());
  }

  TEST(ExtTrigContext, AContextWhoseThreadWaitsForATickIsDestroyedPromptly)
  {
    struct Case
    {
      const char* name;
      bool stopped;
      bool pendingTick;
    };
    const Case cases[] = {
      {"started, no tick", false, false},
      {"stopped, no tick", true, false},
      {"stopped with a tick pending", true, true},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.name);
        ServantHolder<> comp;
        auto ec = std::make_unique<ExtTrig>();
        ASSERT_EQ(RTC::RTC_OK, (*ec)->add_component(comp.ref()));
        ASSERT_EQ(RTC::RTC_OK, (*ec)->start());
        if (c.stopped)
          {
            ASSERT_EQ(RTC::RTC_OK, (*ec)->stop());
          }
        if (c.pendingTick)
          {
            (*ec)->tick();
          }
        // Destroyed on another thread so that the wait can be bounded and a slow teardown is
        // reported under its case name.
        std::future<void> gone = std::async(std::launch::async, [&] { ec.reset(); });
        EXPECT_EQ(std::future_status::ready,
                  gone.wait_for(testkit::scaled(std::chrono::seconds(20))));
        // Blocks until the reset has finished, since the lambda uses ec by reference and the
        // context may still call comp.
        gone.get();
      }
  }
}
