// Participants added, activated and removed on several threads while each
// kind of context runs its passes (on its own thread, on ticking threads),
// together with start, stop, set_rate and profile reads. Passes must never
// overlap, a participant that stays must keep its state, and the list must
// end as it began. Run under the thread sanitizer as well.

#include <vela/ExtTrigExecutionContext.h>
#include <vela/LockstepExecutionContext.h>
#include <vela/PeriodicExecutionContext.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "ContextTestSupport.h"

namespace
{
  using ectest::ContextHolder;
  using ectest::ServantHolder;
  using ectest::waitFor;

  const int kChurners = 3;
  const int kRounds = 150;

  // Each churner adds its own component, activates it and removes it again.
  template <class Holder>
  void churn(Holder& ec, std::atomic<int>& failures)
  {
    ServantHolder<> comp;
    for (int i = 0; i < kRounds; ++i)
      {
        if (ec->add_component(comp.ref()) != RTC::RTC_OK)
          {
            ++failures;
          }
        ec->activate_component(comp.ref());
        RTC::ExecutionContextProfile_var profile = ec->get_profile();
        if (profile->participants.length() < 2)
          {
            ++failures;
          }
        if (ec->remove_component(comp.ref()) != RTC::RTC_OK)
          {
            ++failures;
          }
      }
  }

  // Runs the churners and the given drivers at once; the steady
  // participant is active throughout.
  template <class Holder>
  void exercise(Holder& ec, ServantHolder<>& steady,
                const std::vector<std::function<void(const std::atomic<bool>&)>>& drivers)
  {
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> driverThreads;
    for (const auto& driver : drivers)
      {
        driverThreads.emplace_back([&driver, &done] { driver(done); });
      }
    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i)
      {
        churners.emplace_back([&] { churn(ec, failures); });
      }
    for (std::thread& t : churners)
      {
        t.join();
      }
    done = true;
    for (std::thread& t : driverThreads)
      {
        t.join();
      }
    EXPECT_EQ(0, failures.load());
    EXPECT_FALSE(steady->overlapped());
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(steady.ref()));
    RTC::ExecutionContextProfile_var profile = ec->get_profile();
    ASSERT_EQ(1u, profile->participants.length());
    EXPECT_TRUE(profile->participants[0]->_is_equivalent(steady.ref()));
  }

  TEST(ContextThreads, PeriodicContextChangesItsListWhileItRuns)
  {
    ServantHolder<> steady;
    ContextHolder<RTC::PeriodicExecutionContext> ec;
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(2000.0));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(steady.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(steady.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return steady->count("on_execute") > 0; }));

    exercise(ec, steady,
             {[&](const std::atomic<bool>& done) {
                // Stops and starts; the participants keep their states.
                while (!done)
                  {
                    ec->stop();
                    ec->start();
                  }
              },
              [&](const std::atomic<bool>& done) {
                for (double rate = 1000.0; !done; rate = rate < 4000.0 ? rate * 2 : 1000.0)
                  {
                    ec->set_rate(rate);
                  }
              }});
    const int before = steady->count("on_execute");
    ASSERT_TRUE(waitFor([&] { return steady->count("on_execute") > before; }));
  }

  TEST(ContextThreads, LockstepTicksFromSeveralThreadsNeverOverlap)
  {
    ServantHolder<> steady;
    ContextHolder<RTC::LockstepExecutionContext> ec;
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(steady.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(steady.ref()));
    ec->tick();
    const auto ticker = [&](const std::atomic<bool>& done) {
      while (!done)
        {
          ec->tick();
        }
    };
    exercise(ec, steady, {ticker, ticker, ticker});
  }

  TEST(ContextThreads, ExtTrigTicksFromSeveralThreads)
  {
    ServantHolder<> steady;
    ContextHolder<RTC::ExtTrigExecutionContext> ec;
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(steady.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(steady.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ec->tick();
    ASSERT_TRUE(
      waitFor([&] { return ec->get_component_state(steady.ref()) == RTC::ACTIVE_STATE; }));
    const auto ticker = [&](const std::atomic<bool>& done) {
      while (!done)
        {
          ec->tick();
        }
    };
    exercise(ec, steady, {ticker, ticker});
    const int before = steady->count("on_execute");
    ec->tick();
    ASSERT_TRUE(waitFor([&] { return steady->count("on_execute") > before; }));
  }
}
