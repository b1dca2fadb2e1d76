// What a pass of a context costs in memory: once warm, running a
// participant's on_execute and on_state_update allocates nothing on the
// context's thread. The participant is reached through its reference, as
// every participant is, so each pass makes two collocated calls; the ORB
// makes a thread record for a call from a thread it does not know unless
// the thread has one for its life.

#include <vela/ExtTrigExecutionContext.h>
#include <vela/PeriodicExecutionContext.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "ContextTestSupport.h"

namespace
{
  // Allocations made by the calling thread (operator new is replaced below).
  thread_local long t_allocations = 0;
}

void* operator new(std::size_t size)
{
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size))
    {
      return p;
    }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace
{
  [[maybe_unused]] const bool quietLog =
    (testkit::NoManagerEnvironment::setLogLevel(RTC::Logger::WARN), true);

  constexpr int kPasses = 200;

  //! Notes, at each on_execute, how many allocations its thread has made.
  class CountingComponent : public testkit::StubComponent<POA_Corbel::DataFlowComponent>
  {
  public:
    RTC::ReturnCode_t on_execute(RTC::ExecutionContextHandle_t) override
    {
      const int i = m_passes.load();
      if (i < kPasses)
        {
          m_allocations[static_cast<std::size_t>(i)] = t_allocations;
          m_passes.store(i + 1);
        }
      return RTC::RTC_OK;
    }
    RTC::ExecutionContextHandle_t attach_context(RTC::ExecutionContext_ptr) override
    {
      return 1000;
    }

    int passes() const { return m_passes.load(); }
    //! What the thread allocated between pass i - 1's on_execute and pass i's.
    long between(int i) const
    {
      return m_allocations[static_cast<std::size_t>(i)] -
             m_allocations[static_cast<std::size_t>(i - 1)];
    }

  private:
    std::atomic<int> m_passes{0};
    std::array<long, kPasses> m_allocations{};
  };

  //! Runs kPasses passes of a context of kind T at rate, with poke
  //! called while the test waits for them.
  template <class T>
  void runPasses(double rate, const std::function<void(ectest::ContextHolder<T>&)>& poke)
  {
    ectest::ServantHolder<CountingComponent> comp;
    ectest::ContextHolder<T> ec;
    ASSERT_EQ(RTC::RTC_OK, ec->set_rate(rate));
    ASSERT_EQ(RTC::RTC_OK, ec->add_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->activate_component(comp.ref()));
    ASSERT_EQ(RTC::RTC_OK, ec->start());
    ASSERT_TRUE(ectest::waitFor([&] {
      poke(ec);
      return comp->passes() >= kPasses;
    }));
    ASSERT_EQ(RTC::RTC_OK, ec->stop());
    // The first passes make what a thread keeps (the ORB's per-thread
    // state); from then on nothing.
    for (int i = kPasses / 4; i < kPasses; ++i)
      {
        EXPECT_EQ(0, comp->between(i)) << "allocations before pass " << i;
      }
    ec.reset();
  }

  TEST(ContextAllocations, APeriodicPassAllocatesNothingOnceWarm)
  {
    runPasses<RTC::PeriodicExecutionContext>(2000.0, [](auto&) {});
  }

  TEST(ContextAllocations, ATriggeredPassAllocatesNothingOnceWarm)
  {
    runPasses<RTC::ExtTrigExecutionContext>(1000.0, [](auto& ec) { ec->tick(); });
  }
}
