// Listener holders: order, repeated and missing entries, ownership by the
// auto-clean flag, listeners that throw or change the holder while it
// notifies them, registration from other threads during notification, and
// listeners that run with no lock held, removed on another thread while they
// run.
// The holders of every listener family share one template; the
// configuration-set-name holder stands for all of them.

#include <vela/ConfigurationListener.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/WaitFor.h>

namespace
{
  using Holder = RTC::ConfigurationSetNameListenerHolder;

  // Appends its name to a shared log when called, runs an optional action,
  // and records its own destruction.
  class Recorder : public RTC::ConfigurationSetNameListener
  {
  public:
    Recorder(std::string name, std::vector<std::string>& log, bool* destroyed = nullptr)
      : m_name(std::move(name)),
        m_log(log),
        m_destroyed(destroyed)
    {
    }
    ~Recorder() override
    {
      if (m_destroyed != nullptr)
        {
          *m_destroyed = true;
        }
    }
    void operator()(const char* id) override
    {
      m_log.push_back(m_name + ":" + id);
      if (m_action)
        {
          m_action();
        }
    }
    std::function<void()> m_action;

  private:
    std::string m_name;
    std::vector<std::string>& m_log;
    bool* m_destroyed;
  };

  using Log = std::vector<std::string>;

  TEST(ListenerHolder, CallsInRegistrationOrderAndKeepsOrderAfterRemoval)
  {
    Log log;
    Recorder a("a", log), b("b", log), c("c", log);
    Holder holder;
    holder.notify("none");
    EXPECT_TRUE(log.empty());

    holder.addListener(&a, false);
    holder.addListener(&b, false);
    holder.addListener(&c, false);
    holder.notify("1");
    holder.removeListener(&b);
    holder.notify("2");
    EXPECT_EQ(log, (Log{"a:1", "b:1", "c:1", "a:2", "c:2"}));
  }

  TEST(ListenerHolder, RepeatedEntriesAndUnknownListeners)
  {
    Log log;
    bool strangerDestroyed = false;
    Recorder a("a", log);
    Recorder* stranger = new Recorder("s", log, &strangerDestroyed);
    Holder holder;
    holder.addListener(&a, false);
    holder.addListener(&a, false);
    holder.addListener(nullptr, true); // refused
    holder.notify("1");
    holder.removeListener(&a);       // the first entry only
    holder.removeListener(stranger); // not registered: nothing happens
    holder.notify("2");
    EXPECT_EQ(log, (Log{"a:1", "a:1", "a:2"}));
    EXPECT_FALSE(strangerDestroyed);
    delete stranger;
  }

  TEST(ListenerHolder, AutoCleanDecidesOwnership)
  {
    Log log;
    bool ownedRemoved = false, ownedKept = false, borrowed = false;
    Recorder* removedOwned = new Recorder("r", log, &ownedRemoved);
    Recorder* keptOwned = new Recorder("k", log, &ownedKept);
    Recorder* caller = new Recorder("c", log, &borrowed);
    {
      Holder holder;
      holder.addListener(removedOwned, true);
      holder.addListener(keptOwned, true);
      holder.addListener(caller, false);

      holder.removeListener(removedOwned);
      EXPECT_TRUE(ownedRemoved);
      holder.removeListener(caller);
      EXPECT_FALSE(borrowed);
      holder.addListener(caller, false); // the caller's listener can come back
      holder.notify("1");
      EXPECT_EQ(log, (Log{"k:1", "c:1"}));
    }
    EXPECT_TRUE(ownedKept);
    EXPECT_FALSE(borrowed);
    delete caller;
  }

  TEST(ListenerHolder, ThrowingListenerEndsOnlyThatEvent)
  {
    Log log;
    Recorder a("a", log), thrower("t", log), c("c", log);
    thrower.m_action = [] { throw std::runtime_error("listener failed"); };
    Holder holder;
    holder.addListener(&a, false);
    holder.addListener(&thrower, false);
    holder.addListener(&c, false);
    EXPECT_THROW(holder.notify("1"), std::runtime_error);
    thrower.m_action = nullptr;
    holder.notify("2");
    EXPECT_EQ(log, (Log{"a:1", "t:1", "a:2", "t:2", "c:2"}));
  }

  TEST(ListenerHolder, ListenersChangeTheHolderWhileItNotifies)
  {
    Log log;
    Holder holder;
    bool selfDestroyed = false, laterDestroyed = false;
    Recorder* self = new Recorder("self", log, &selfDestroyed);
    Recorder* later = new Recorder("later", log, &laterDestroyed);
    Recorder added("added", log);
    Recorder adder("adder", log);

    // An auto-clean listener that removes itself, and one that removes an
    // auto-clean listener further down the list: both are deleted only when
    // the notification is over, and the removed one is not called.
    self->m_action = [&] {
      holder.removeListener(self);
      EXPECT_FALSE(selfDestroyed);
    };
    adder.m_action = [&] {
      holder.removeListener(later);
      holder.addListener(&added, false);
      adder.m_action = nullptr;
    };
    holder.addListener(self, true);
    holder.addListener(&adder, false);
    holder.addListener(later, true);

    holder.notify("1");
    EXPECT_TRUE(selfDestroyed);
    EXPECT_TRUE(laterDestroyed);
    holder.notify("2");
    EXPECT_EQ(log, (Log{"self:1", "adder:1", "adder:2", "added:2"}));
  }

  // Counts its calls; safe to call from several threads.
  class Counter : public RTC::ConfigurationSetNameListener
  {
  public:
    void operator()(const char*) override { ++calls; }
    std::atomic<int> calls{0};
  };

  TEST(ListenerHolder, RegistrationFromOtherThreadsDuringNotification)
  {
    Holder holder;
    Counter steady;
    holder.addListener(&steady, false);
    std::atomic<bool> stop{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      {
        threads.emplace_back([&] {
          while (!stop)
            {
              holder.notify("set");
            }
        });
      }
    std::thread changer([&] {
      for (int i = 0; i < 500; ++i)
        {
          Counter* transient = new Counter;
          holder.addListener(transient, true);
          holder.removeListener(transient);
        }
      stop = true;
    });
    changer.join();
    for (std::thread& t : threads)
      {
        t.join();
      }

    // Every notification reached the listener registered throughout.
    const int before = steady.calls;
    holder.notify("set");
    EXPECT_EQ(steady.calls, before + 1);
  }

  // A listener that waits in its call until the test lets it go.
  class Gate : public RTC::ConfigurationSetNameListener
  {
  public:
    explicit Gate(std::atomic<bool>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Gate() override
    {
      if (m_destroyed != nullptr)
        {
          *m_destroyed = true;
        }
    }
    void operator()(const char*) override
    {
      entered = true;
      // Bounded: a holder that kept its lock here would leave the other
      // thread waiting, and the test fails rather than hangs.
      testkit::waitFor([&] { return open.load(); });
      left = true;
    }
    std::atomic<bool> entered{false}, open{false}, left{false};

  private:
    std::atomic<bool>* m_destroyed;
  };

  // While a listener runs on one thread, another thread adds and removes
  // listeners without waiting for it; an auto-clean listener removed then
  // is deleted only once its call has ended, and removing a caller's own
  // listener returns only then (so the caller may delete it).
  TEST(ListenerHolder, ListenersRunWithoutTheHoldersLock)
  {
    for (const bool autoclean : {true, false})
      {
        SCOPED_TRACE(autoclean ? "auto-clean" : "caller's");
        Holder holder;
        std::atomic<bool> destroyed{false};
        Gate* gate = new Gate(&destroyed);
        holder.addListener(gate, autoclean);
        std::thread notifier([&] { holder.notify("set"); });
        ASSERT_TRUE(testkit::waitFor([&] { return gate->entered.load(); }));

        Counter other;
        std::atomic<bool> added{false}, removed{false}, leftBeforeRemoval{false};
        std::thread changer([&] {
          holder.addListener(&other, false);
          holder.removeListener(&other);
          added = true;
          holder.removeListener(gate);
          if (!autoclean)
            {
              leftBeforeRemoval = gate->left.load(); // still the caller's: alive
            }
          removed = true;
        });
        EXPECT_TRUE(testkit::waitFor([&] { return added.load(); }))
          << "registration waited for a running listener";
        if (autoclean)
          {
            EXPECT_TRUE(testkit::waitFor([&] { return removed.load(); }));
            EXPECT_FALSE(destroyed) << "deleted under its running call";
          }
        gate->open = true;
        changer.join();
        notifier.join();
        EXPECT_TRUE(removed);
        if (autoclean)
          {
            EXPECT_TRUE(destroyed);
          }
        else
          {
            EXPECT_TRUE(leftBeforeRemoval) << "removal returned under a running call";
            EXPECT_FALSE(destroyed);
            delete gate;
          }
        holder.notify("again");
        EXPECT_EQ(other.calls, 0);
      }
  }
}
