// The periodic execution context driven through its CORBA reference: its
// profile, start and stop, the rate, the thread's passes, the deactivation
// wait, participants that raise, and taking a context down (also while a
// request still runs in it).

#include <vela/PeriodicExecutionContext.h>
#include <vela/detail/ServantLifetime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContextTestSupport.h"
#include "PeriodGrid.h"

namespace
{
  using ectest::Component;
  using ectest::ContextHolder;
  using ectest::logged;
  using ectest::ServantHolder;
  using ectest::waitFor;

  typedef ContextHolder<RTC::PeriodicExecutionContext> Periodic;

  // Shows whether the thread sleeps between passes.
  class SleepProbe : public RTC::PeriodicExecutionContext
  {
  public:
    SleepProbe() = default;
    SleepProbe(double rate) : RTC::PeriodicExecutionContext(Corbel::DataFlowComponent::_nil(), rate)
    {
    }
    bool sleeps() const { return !m_noSleep; }
  };

  TEST(PeriodicContext, NewContextIsStoppedEmptyAndFast)
  {
    Periodic ec;
    EXPECT_EQ(1000000.0, ec->get_rate());
    EXPECT_EQ(RTC::PERIODIC, ec->get_kind());
    EXPECT_FALSE(ec->is_running());
    RTC::ExecutionContextProfile_var profile = ec->get_profile();
    EXPECT_EQ(RTC::PERIODIC, profile->kind);
    EXPECT_EQ(1000000.0, profile->rate);
    EXPECT_TRUE(CORBA::is_nil(profile->owner));
    EXPECT_EQ(0u, profile->participants.length());
    EXPECT_EQ(0u, profile->properties.length());
    // tick is the externally triggered kinds' operation: here it does
    // nothing.
    ec->tick();
    EXPECT_FALSE(ec->is_running());
    // Deleting no context is harmless.
    RTC::ECDelete<RTC::PeriodicExecutionContext>(nullptr);
  }

  TEST(PeriodicContext, SetRateRefusesRatesThatAreNotPositive)
  {
    Periodic ec;
    const double refused[] = {0.0, -1.0, -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double rate : refused)
      {
        SCOPED_TRACE(rate);
        EXPECT_EQ(RTC::BAD_PARAMETER, ec->set_rate(rate));
        EXPECT_EQ(1000000.0, ec->get_rate());
      }
    EXPECT_EQ(RTC::RTC_OK, ec->set_rate(250.0));
    EXPECT_EQ(250.0, ec->get_rate());
    RTC::ExecutionContextProfile_var profile = ec->get_profile();
    EXPECT_EQ(250.0, profile->rate);
  }

  TEST(PeriodicContext, AVeryHighRateStopsSleepingUntilTheRateIsLowered)
  {
    ContextHolder<SleepProbe> ec;
    EXPECT_TRUE(ec.servant()->sleeps());
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(3000000.0));
    EXPECT_FALSE(ec.servant()->sleeps());
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    EXPECT_TRUE(ec.servant()->sleeps());

    // The constructor with a rate: a rate that is not positive gives the
    // default.
    struct Case
    {
      double rate;
      double reported;
      bool sleeps;
    };
    const Case cases[] = {{0.0, 1000000.0, true},
                          {-5.0, 1000000.0, true},
                          {500.0, 500.0, true},
                          {3000000.0, 3000000.0, false}};
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.rate);
        SleepProbe* probe = new SleepProbe(c.rate);
        EXPECT_EQ(c.reported, probe->get_rate());
        EXPECT_EQ(c.sleeps, probe->sleeps());
        ectest::deactivate(probe);
        delete probe;
      }
  }

  TEST(PeriodicContext, StartsAndStopsOnceAtATime)
  {
    Periodic ec;
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->stop());
    EXPECT_EQ(RTC::RTC_OK, ec->start());
    EXPECT_TRUE(ec->is_running());
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->start());
    EXPECT_EQ(RTC::RTC_OK, ec->stop());
    EXPECT_FALSE(ec->is_running());
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->stop());
    // Started again, the parked thread carries on.
    EXPECT_EQ(RTC::RTC_OK, ec->start());
    EXPECT_TRUE(ec->is_running());
    EXPECT_EQ(RTC::RTC_OK, ec->stop());
  }

  // A context whose thread the system refuses.
  class NoThread : public RTC::PeriodicExecutionContext
  {
  public:
    int activate() override { return EAGAIN; }
  };

  TEST(PeriodicContext, StartWithoutAThreadFailsAndLeavesItStopped)
  {
    ContextHolder<NoThread> ec;
    EXPECT_EQ(RTC::RTC_ERROR, ec->start());
    EXPECT_FALSE(ec->is_running());
    EXPECT_TRUE(logged("The thread of the context could not be started"));
    // Still stopped: stop refuses, a new start tries again.
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->stop());
    EXPECT_EQ(RTC::RTC_ERROR, ec->start());
  }

  class PeriodicWithComponent : public ::testing::Test
  {
  protected:
    // Declared in this order so that the context goes first: its thread
    // calls the component.
    ServantHolder<> comp;
    Periodic ec;
  };

  TEST_F(PeriodicWithComponent, ActivationBeforeStartRunsAtTheFirstPass)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    EXPECT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));
    EXPECT_TRUE(comp->journal().empty());

    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_state_update") >= 2; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(comp.ref()));

    // One pass applies the activation; each later pass runs on_execute,
    // then on_state_update.
    const std::vector<std::string> journal = comp->journal();
    ASSERT_GE(journal.size(), 7u);
    EXPECT_EQ("on_startup", journal[0]);
    EXPECT_EQ("on_activated", journal[1]);
    for (size_t i = 2; i + 1 < journal.size(); ++i)
      {
        EXPECT_EQ(i % 2 == 0 ? "on_execute" : "on_state_update", journal[i]) << "entry " << i;
      }
    EXPECT_EQ("on_shutdown", journal.back());
    // Every callback carries the handle the component gave the context.
    EXPECT_EQ(1000, comp->lastHandle());
  }

  TEST_F(PeriodicWithComponent, DeactivationWaitsForThePassThatAppliesIt)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(200.0));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_execute") >= 1; }));

    EXPECT_EQ(RTC::RTC_OK, ec->deactivate_component(comp.ref()));
    // Done by the time the call returns: no callback is pending.
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));
    EXPECT_EQ("on_deactivated", comp->journal().back());
    EXPECT_TRUE(logged("The component has been properly deactivated."));
    EXPECT_EQ(RTC::PRECONDITION_NOT_MET, ec->deactivate_component(comp.ref()));
  }

  TEST_F(PeriodicWithComponent, DeactivationOnAStoppedContextFailsAndIsAppliedAfterStart)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_activated") == 1; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    // At 1 Hz a wait of ten periods a poll would take hours; no pass can
    // come while the context is stopped, so the call does not wait.
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1.0));

    std::future<RTC::ReturnCode_t> deactivated =
      std::async(std::launch::async, [&] { return ec->deactivate_component(comp.ref()); });
    ASSERT_EQ(std::future_status::ready,
              deactivated.wait_for(testkit::scaled(std::chrono::seconds(20))));
    EXPECT_EQ(RTC::RTC_ERROR, deactivated.get());
    EXPECT_TRUE(logged("The component could not be deactivated."));
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(comp.ref()));

    // The request stays: the first pass after the next start applies it.
    comp->clearJournal();
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_deactivated") == 1; }));
    const std::vector<std::string> expected = {"on_rate_changed", "on_startup", "on_deactivated"};
    EXPECT_EQ(expected, comp->journal());
    EXPECT_EQ(RTC::INACTIVE_STATE, ec->get_component_state(comp.ref()));
  }

  TEST_F(PeriodicWithComponent, ErrorPathAndResetRunOnThePasses)
  {
    comp->setResult("on_execute", RTC::RTC_ERROR);
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_error") >= 2; }));
    EXPECT_EQ(RTC::ERROR_STATE, ec->get_component_state(comp.ref()));

    comp->setResult("on_execute", RTC::RTC_OK);
    EXPECT_EQ(RTC::RTC_OK, ec->reset_component(comp.ref()));
    ASSERT_TRUE(
      waitFor([&] { return ec->get_component_state(comp.ref()) == RTC::INACTIVE_STATE; }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());

    // The failed on_execute ends its pass (no on_state_update); the next
    // pass leaves the active state and enters the error state; then
    // on_error each pass until the reset leaves it through on_reset.
    std::vector<std::string> journal = comp->journal();
    const std::vector<std::string> head = {"on_startup",     "on_activated", "on_execute",
                                           "on_deactivated", "on_aborting",  "on_error"};
    ASSERT_GE(journal.size(), head.size() + 3);
    EXPECT_EQ(head, std::vector<std::string>(journal.begin(), journal.begin() + head.size()));
    EXPECT_EQ("on_shutdown", journal.back());
    EXPECT_EQ("on_reset", journal[journal.size() - 2]);
    for (size_t i = head.size(); i + 2 < journal.size(); ++i)
      {
        EXPECT_EQ("on_error", journal[i]) << "entry " << i;
      }
  }

  TEST_F(PeriodicWithComponent, ParticipantsThatRaiseAreReportedNotPassedOn)
  {
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    // The operation takes effect all the same.
    struct Case
    {
      const char* callback;
      std::function<RTC::ReturnCode_t()> operation;
      bool runningAfter;
      const char* record;
    };
    const std::vector<Case> cases = {
      {"on_startup", [&] { return ec->start(); }, true, "start(): a participant raised TRANSIENT"},
      {"on_rate_changed", [&] { return ec->set_rate(500.0); }, true,
       "set_rate(): a participant raised TRANSIENT"},
      {"on_shutdown", [&] { return ec->stop(); }, false, "stop(): a participant raised TRANSIENT"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.callback);
        comp->setRaises(c.callback, true);
        EXPECT_EQ(RTC::RTC_ERROR, c.operation());
        comp->setRaises(c.callback, false);
        EXPECT_EQ(c.runningAfter, ec->is_running());
        EXPECT_TRUE(logged(c.record));
      }
    // The new rate holds although a participant raised.
    EXPECT_EQ(500.0, ec->get_rate());
  }

  TEST(PeriodicContext, ARaisingParticipantFailsAndTheOthersRunOn)
  {
    ServantHolder<> raising;
    ServantHolder<> healthy;
    Periodic ec;
    raising->setRaises("on_execute", true);
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    for (RTC::LightweightRTObject_ptr c : {raising.ref(), healthy.ref()})
      {
        ASSERT_EQ(RTC::RTC_OK, ec->add_component(c));
        ASSERT_EQ(RTC::RTC_OK, ec->activate_component(c));
      }
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor(
      [&] { return raising->count("on_error") >= 1 && healthy->count("on_state_update") >= 5; }));
    EXPECT_EQ(RTC::ERROR_STATE, ec->get_component_state(raising.ref()));
    EXPECT_EQ(RTC::ACTIVE_STATE, ec->get_component_state(healthy.ref()));
    EXPECT_EQ(0, raising->count("on_state_update"));
    EXPECT_TRUE(logged("on_execute(1000) of a participant raised TRANSIENT"));
  }

  TEST(PeriodicContext, NoParticipantIsSteppedOnceStopReturns)
  {
    ServantHolder<> first;
    ServantHolder<> second;
    Periodic ec;
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0));
    for (RTC::LightweightRTObject_ptr c : {first.ref(), second.ref()})
      {
        ASSERT_EQ(RTC::RTC_OK, ec->add_component(c));
        ASSERT_EQ(RTC::RTC_OK, ec->activate_component(c));
      }
    // The first pass activates both; the second holds inside the first
    // participant's on_execute.
    first->holdNext("on_execute");
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return first->held(); }));
    EXPECT_EQ(0, second->count("on_execute"));

    std::future<RTC::ReturnCode_t> stopped =
      std::async(std::launch::async, [&] { return ec->stop(); });
    ASSERT_TRUE(waitFor([&] { return !ec->is_running(); }));
    first->release();
    EXPECT_EQ(RTC::RTC_OK, stopped.get());

    // The pass that met the stop went no further, and no pass followed:
    // taking the context down (which joins its thread) adds nothing.
    const std::vector<std::string> firstAtStop = first->journal();
    const std::vector<std::string> secondAtStop = second->journal();
    const std::vector<std::string> expectedSecond = {"on_startup", "on_activated", "on_shutdown"};
    EXPECT_EQ(expectedSecond, secondAtStop);
    ec.reset();
    EXPECT_EQ(firstAtStop, first->journal());
    EXPECT_EQ(secondAtStop, second->journal());
  }

  TEST(PeriodicContext, AContextWhoseThreadWaitsIsDestroyedPromptly)
  {
    // Parked (stopped), and asleep within a period of 100 s.
    const double rates[] = {1000.0, 0.01};
    for (double rate : rates)
      {
        SCOPED_TRACE(rate);
        ServantHolder<> comp;
        auto ec = std::make_unique<Periodic>();
        ASSERT_EQ(RTC::RTC_OK, (*ec)->set_rate(rate));
        ASSERT_EQ(RTC::RTC_OK, (*ec)->add_component(comp.ref()));
        ASSERT_EQ(RTC::RTC_OK, (*ec)->activate_component(comp.ref()));
        ASSERT_EQ(RTC::RTC_OK, (*ec)->start());
        ASSERT_TRUE(waitFor([&] { return comp->count("on_activated") == 1; }));
        if (rate > 1.0)
          {
            ASSERT_EQ(RTC::RTC_OK, (*ec)->stop());
          }
        std::future<void> gone = std::async(std::launch::async, [&] { ec.reset(); });
        EXPECT_EQ(std::future_status::ready,
                  gone.wait_for(testkit::scaled(std::chrono::seconds(20))));
        gone.get();
      }
  }

  TEST_F(PeriodicWithComponent, KeepsItsRateLoosely)
  {
    const int passes = 1500;
    const double period = 0.001;
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1.0 / period));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] { return comp->count("on_execute") >= 1; }));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return comp->count("on_execute") >= 1 + passes; }));
    const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    // Never faster than the rate; slower only within a wide margin for a
    // loaded machine. The figures themselves are the benchmark's.
    EXPECT_GE(elapsed, 0.9 * passes * period);
    EXPECT_LE(elapsed, 5.0 * testkit::slowdown * passes * period);
  }

  TEST(PeriodGrid, LatePassesRunAtOnceSkipTheDeadlinesTheyMissedAndKeepTheGrid)
  {
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point origin;
    const auto at = [&](int ms) { return origin + std::chrono::milliseconds(ms); };
    const std::chrono::milliseconds period(10);

    // One decision at a time, from a pass due at 20 ms.
    struct Case
    {
      int now;
      int due;
    };
    for (const Case& c : {Case{23, 30}, Case{30, 30}, Case{34, 30}, Case{55, 50}, Case{60, 60}})
      {
        EXPECT_EQ(RTC::nextDeadline(at(20), period, at(c.now)), at(c.due)) << c.now;
      }
    EXPECT_EQ(RTC::nextDeadline(at(20), Clock::duration::zero(), at(23)), at(23));

    // A run: each pass takes 1 ms but the third, which takes 35 ms; the
    // wake-up for 60 ms comes 12 ms late. The pass after the overrun runs
    // at once for 50 ms (30 and 40 are skipped), the one after the late
    // wake-up at once for 70 ms, and every deadline stays on the grid.
    std::vector<int> deadlines;
    std::vector<int> starts;
    Clock::time_point deadline = at(0);
    Clock::time_point start = at(0);
    while (deadline < at(90))
      {
        deadlines.push_back(static_cast<int>((deadline - origin) / std::chrono::milliseconds(1)));
        starts.push_back(static_cast<int>((start - origin) / std::chrono::milliseconds(1)));
        const Clock::time_point end =
          start + std::chrono::milliseconds(deadline == at(20) ? 35 : 1);
        deadline = RTC::nextDeadline(deadline, period, end);
        start =
          deadline > end ? deadline + std::chrono::milliseconds(deadline == at(60) ? 12 : 0) : end;
      }
    EXPECT_EQ(deadlines, (std::vector<int>{0, 10, 20, 50, 60, 70, 80}));
    EXPECT_EQ(starts, (std::vector<int>{0, 10, 20, 55, 72, 73, 80}));
  }

  TEST_F(PeriodicWithComponent, AnOverrunningPassIsFollowedAtOnceAndThePassesKeepTheirGrid)
  {
    typedef std::chrono::steady_clock Clock;
    const std::chrono::milliseconds period = testkit::scaled(std::chrono::milliseconds(20));
    // The on_execute that takes a third of a period over three periods: the
    // grid a late pass would start anew lies a third of a period off.
    const std::size_t overrun = 8;
    const std::size_t wanted = 30;
    std::mutex mutex; // guards times and overrunEnd
    std::vector<Clock::time_point> times;
    Clock::time_point overrunEnd;
    comp->setHook("on_execute", [&] {
      std::size_t n;
      {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
        n = times.size();
      }
      if (n == overrun + 1)
        {
          // The overrun itself, not a wait for anything.
          std::this_thread::sleep_for(period * 10 / 3);
          std::lock_guard<std::mutex> lock(mutex);
          overrunEnd = Clock::now();
        }
    });
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(1000.0 / static_cast<double>(period.count())));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return times.size() >= wanted;
    }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    std::lock_guard<std::mutex> lock(mutex);

    // In periods.
    const auto periods = [&](Clock::duration d) {
      return std::chrono::duration<double>(d) / std::chrono::duration<double>(period);
    };
    // Where the grid of a run of passes lies: a pass is never early, so the
    // least of (time - index) over the run is the grid's origin plus the
    // smallest lateness, which one punctual wake-up makes nearly zero.
    const auto gridOf = [&](std::size_t from, std::size_t to) {
      double origin = std::numeric_limits<double>::max();
      for (std::size_t i = from; i < to; ++i)
        {
          origin = std::min(origin, periods(times[i] - times[0]) - static_cast<double>(i));
        }
      return origin;
    };
    // The pass after the overrun comes at once: before the first deadline
    // on the grid after the overrun's end (two thirds of a period later),
    // which a pass that waited for a deadline could not. The later ones fall
    // on the grid of the first ones again (whole periods apart: the
    // deadlines the overrun missed are skipped).
    const double grid = gridOf(0, overrun + 1);
    const double nextDeadline = std::ceil(periods(overrunEnd - times[0]) - grid);
    EXPECT_LT(periods(times[overrun + 1] - times[0]) - grid, nextDeadline)
      << "the overrun ended " << periods(times[overrun + 1] - overrunEnd)
      << " periods before the next pass";
    double shift = gridOf(overrun + 2, wanted) - grid;
    shift -= std::round(shift);
    EXPECT_NEAR(shift, 0.0, 0.25);
  }
}

namespace
{
  // A context that reports its destruction.
  class DestructionProbe : public RTC::PeriodicExecutionContext
  {
  public:
    explicit DestructionProbe(std::atomic<bool>& destroyed) : m_destroyed(destroyed) {}
    ~DestructionProbe() override { m_destroyed = true; }

  private:
    std::atomic<bool>& m_destroyed;
  };

  // The owner releases a context while a request still runs in it (a start
  // whose participant's on_startup is held): the release returns within the
  // bound, logged, and the context is kept until that request has returned,
  // then deleted (the sanitizer builds see a use after free or a leak).
  // Without a wait, the release returns at once, the same way.
  TEST(ContextLifetime, ARequestStillRunningKeepsTheContextUntilItReturns)
  {
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(50),
                                         std::chrono::milliseconds(200));
    for (bool wait : {true, false})
      {
        SCOPED_TRACE(wait);
        ServantHolder<> comp;
        std::atomic<bool> destroyed{false};
        RTC::ExecutionContextBase* ec = new DestructionProbe(destroyed);
        CORBA::ORB_ptr orb = testkit::orb();
        CORBA::String_var ior = orb->object_to_string(ec->getObjRef());
        CORBA::Object_var obj = orb->string_to_object(ior);
        RTC::ExecutionContextService_var ref = RTC::ExecutionContextService::_narrow(obj);
        ASSERT_EQ(RTC::RTC_OK, ref->add_component(comp.ref()));
        comp->holdNext("on_startup");
        std::future<RTC::ReturnCode_t> started =
          std::async(std::launch::async, [&] { return ref->start(); });
        ASSERT_TRUE(waitFor([&] { return comp->held(); }));

        EXPECT_FALSE(ec->release(wait));
        if (wait)
          {
            EXPECT_TRUE(
              logged("execution context: a request still runs in it; it is left to the POA"));
          }
        EXPECT_FALSE(destroyed.load());

        comp->release();
        EXPECT_EQ(RTC::RTC_OK, started.get());
        EXPECT_TRUE(waitFor([&] { return destroyed.load(); }));
      }
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0));
  }

  // A context its owner releases where it may not be deleted (its own
  // thread, its pass; pinned here by the test) goes to whoever set its
  // release-later callback, deactivated and not deleted; with no callback
  // it is kept, and said so. Where it may be deleted, it is.
  class PinnedContext : public DestructionProbe
  {
  public:
    using DestructionProbe::DestructionProbe;
    bool mayBeDestroyedHere() override { return !pinned.load(); }
    std::atomic<bool> pinned{true};
  };

  TEST(ContextLifetime, ReleasedWhereItMayNotBeDeletedItGoesToItsReleaseLaterCallback)
  {
    for (bool withCallback : {true, false})
      {
        SCOPED_TRACE(withCallback);
        std::atomic<bool> destroyed{false};
        PinnedContext* ec = new PinnedContext(destroyed);
        std::vector<RTC::ExecutionContextBase*> later;
        if (withCallback)
          {
            ec->setReleaseLater([&later](RTC::ExecutionContextBase* c) { later.push_back(c); });
          }
        EXPECT_FALSE(ec->release(true));
        EXPECT_FALSE(destroyed.load());
        if (withCallback)
          {
            EXPECT_EQ(later, std::vector<RTC::ExecutionContextBase*>{ec});
          }
        else
          {
            EXPECT_TRUE(logged("has no one to release it later; it is kept."));
          }

        ec->pinned = false;
        EXPECT_TRUE(ec->release(true));
        EXPECT_TRUE(destroyed.load());
      }
  }
}
