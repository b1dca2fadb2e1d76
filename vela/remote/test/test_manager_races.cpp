// Several remote clients against one compd at once: creating and deleting
// components (one client creating and another deleting the same names),
// listing them and their profiles, and changing the configuration; and the
// interrupt or a remote shutdown arriving in the middle of such a burst.
// The manager must neither crash nor leave a name bound, and it must end
// cleanly. Under the sanitizers compd is the sanitized build.
//
// The counts are small here so that the test stays short under the thread
// sanitizer; the environment sets larger ones for a stress run:
//   VELA_RACE_CLIENTS (4), VELA_RACE_CYCLES (per client, 60),
//   VELA_RACE_SHUTDOWN_RUNS (per way of stopping, 3).
// With 3000 cycles or more in all, the manager's resident memory after
// 3000 cycles must be within 10% of that after 1000.

#include <vela/idl/Manager.hh>

#include <omniORB4/Naming.hh>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/NameServer.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include "CompdRun.h"

namespace
{
  int fromEnv(const char* name, int fallback)
  {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
  }

  // compd (the naming tests' runner) with the test module preloaded, its
  // component names ("<instance>.rtc") in a private name server, and the
  // log at warnings only (a burst at TRACE would mostly test the log).
  class Compd
  {
  public:
    explicit Compd(const testkit::NameServer& ns)
      : m_run(false, {
                       "-o",
                       "logger.log_level:WARN",
                       "-o",
                       "manager.shutdown_on_nortcs:NO",
                       "-o",
                       "manager.modules.load_path:" TEST_MODULE_DIR,
                       "-o",
                       "manager.modules.preload:TestComp.so",
                       "-o",
                       "exec_cxt.periodic.rate:20",
                       "-o",
                       "naming.type:corba",
                       "-o",
                       "corba.nameservers:" + ns.address(),
                       "-o",
                       "naming.formats:%n.rtc",
                     })
    {
    }

    // The manager once it answers with the test module loaded (its servant
    // answers before activation preloads the module); nil when it does not
    // within the deadline.
    Vela::Manager_ptr manager()
    {
      Vela::Manager_var manager;
      testkit::waitFor(
        [this, &manager] {
          try
            {
              manager = m_run.manager();
              if (CORBA::is_nil(manager))
                {
                  return !m_run.child().running();
                }
              Vela::ModuleProfileList_var factories = manager->get_factory_profiles();
              for (CORBA::ULong i = 0; i < factories->length(); ++i)
                {
                  if (naming_test::valueOf(factories[i].properties, "implementation_id") ==
                      std::string("TestComp"))
                    {
                      return true;
                    }
                }
              return false;
            }
          catch (const CORBA::SystemException&)
            {
              return !m_run.child().running();
            }
        },
        testkit::scaled(std::chrono::seconds(30)));
      return manager._retn();
    }

    // Resident memory in KiB (0 when it cannot be read).
    long residentKiB()
    {
      std::ifstream status("/proc/" + std::to_string(m_run.child().pid()) + "/status");
      std::string word;
      while (status >> word)
        {
          if (word == "VmRSS:")
            {
              long kib = 0;
              status >> kib;
              return kib;
            }
        }
      return 0;
    }

    testkit::ChildProcess& child() { return m_run.child(); }
    std::string log() const { return m_run.log(); }

  private:
    naming_test::CompdRun m_run;
  };

  // The names of kind "rtc" bound at the root of the name server.
  std::vector<std::string> boundComponentNames(const testkit::NameServer& ns)
  {
    std::vector<std::string> names;
    CORBA::Object_var obj = testkit::orb()->string_to_object(ns.corbaloc().c_str());
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(obj.in());
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var rest;
    root->list(100000, list.out(), rest.out());
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      {
        const CosNaming::Name& name = list[i].binding_name;
        if (name.length() == 1 && std::string(name[0].kind) == "rtc")
          {
            names.push_back(std::string(name[0].id));
          }
      }
    if (!CORBA::is_nil(rest))
      {
        rest->destroy();
      }
    return names;
  }

  // What the clients of one burst found wrong, and how far they got.
  struct Burst
  {
    std::atomic<int> cycles{0};
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::string firstFailure;
    std::mutex failureMutex; // guards firstFailure

    void fail(const std::string& what)
    {
      if (failures++ == 0)
        {
          std::lock_guard<std::mutex> guard(failureMutex);
          firstFailure = what;
        }
    }
  };

  // Lists the components and asks each for its profile; a component deleted
  // meanwhile answers with OBJECT_NOT_EXIST, which is expected.
  void listEverything(Vela::Manager_ptr manager)
  {
    RTC::RTCList_var comps = manager->get_components();
    for (CORBA::ULong i = 0; i < comps->length(); ++i)
      {
        try
          {
            RTC::ComponentProfile_var profile = comps[i]->get_component_profile();
          }
        catch (const CORBA::OBJECT_NOT_EXIST&)
          {
          }
      }
    RTC::ComponentProfileList_var profiles = manager->get_component_profiles();
  }

  // One client's cycles. Client 0 creates the shared names, client 1
  // deletes them; every other client creates, lists, configures and
  // deletes a component of its own. With tolerateEnd the manager may go
  // away at any point (a shutdown in the middle of the burst).
  void runClient(Vela::Manager_ptr manager, int client, int cycles, Burst& burst, bool tolerateEnd)
  {
    for (int n = 0; (cycles <= 0 || n < cycles) && !burst.stop; ++n)
      {
        // Two names only: the deleter meets each of them soon after it was
        // registered, while its creation is still under way.
        const std::string shared = "shared" + std::to_string(n % 2);
        try
          {
            if (client == 0)
              {
                // Nil when the name is still taken: the deleter is behind.
                RTC::RTObject_var comp =
                  manager->create_component(("TestComp?instance_name=" + shared).c_str());
                listEverything(manager);
              }
            else if (client == 1)
              {
                for (const char* name : {"shared0", "shared1", "shared0", "shared1"})
                  {
                    const RTC::ReturnCode_t ret = manager->delete_component(name);
                    if (ret != RTC::RTC_OK && ret != RTC::BAD_PARAMETER)
                      {
                        burst.fail(std::string("delete_component(") + name + ") answered " +
                                   std::to_string(ret));
                      }
                  }
                if (n % 4 == 0)
                  {
                    listEverything(manager);
                  }
              }
            else
              {
                RTC::RTObject_var comp = manager->create_component("TestComp");
                if (CORBA::is_nil(comp))
                  {
                    // Refused once the shutdown has begun.
                    if (!tolerateEnd)
                      {
                        burst.fail("create_component(TestComp) answered nil");
                      }
                    return;
                  }
                RTC::ComponentProfile_var profile = comp->get_component_profile();
                const std::string name(profile->instance_name);
                listEverything(manager);
                const std::string key = "race.client" + std::to_string(client);
                manager->set_configuration(key.c_str(), std::to_string(n).c_str());
                SDOPackage::NVList_var config = manager->get_configuration();
                const RTC::ReturnCode_t ret = manager->delete_component(name.c_str());
                if (ret != RTC::RTC_OK && !tolerateEnd)
                  {
                    burst.fail("delete_component(" + name + ") answered " + std::to_string(ret));
                  }
              }
          }
        catch (const CORBA::SystemException& e)
          {
            if (!tolerateEnd)
              {
                burst.fail(std::string("client ") + std::to_string(client) + ": " + e._name());
              }
            return;
          }
        ++burst.cycles;
      }
  }

  // One cycle of each kind of client on the calling thread: the generated
  // stubs set up their nil references and type data on first use, which is
  // not the subject here (it would race among the clients' first calls).
  void warmUp(Vela::Manager_ptr manager, Burst& burst)
  {
    for (int client = 0; client < 3; ++client)
      {
        runClient(manager, client, 1, burst, false);
      }
  }

  class ManagerRaces : public ::testing::Test
  {
  protected:
    void SetUp() override { ASSERT_TRUE(m_ns.start()) << m_ns.log(); }
    testkit::NameServer m_ns;
  };

  TEST_F(ManagerRaces, ClientsCreateDeleteListAndConfigureAtOnce)
  {
    const int clients = fromEnv("VELA_RACE_CLIENTS", 4);
    const int cycles = fromEnv("VELA_RACE_CYCLES", 60);
    Compd compd(m_ns);
    Vela::Manager_var manager = compd.manager();
    ASSERT_FALSE(CORBA::is_nil(manager)) << compd.child().output() << compd.log();

    // Activation publishes the SDO consumer types in the configuration
    // (right after the preloaded module).
    EXPECT_TRUE(testkit::waitFor([&manager] {
      SDOPackage::NVList_var config = manager->get_configuration();
      return naming_test::valueOf(config.in(), "sdo.service.consumer.available_services")
        .has_value();
    }));

    Burst burst;
    warmUp(manager.in(), burst);
    burst.cycles = 0;
    long rssAt1000 = 0;
    long rssAt3000 = 0;
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client)
      {
        threads.emplace_back(
          [&, client] { runClient(manager.in(), client, cycles, burst, false); });
      }
    // The memory is sampled from here while the clients run.
    while (!testkit::waitFor([&] { return burst.cycles >= clients * cycles || burst.failures > 0; },
                             std::chrono::milliseconds(50)))
      {
        if (rssAt1000 == 0 && burst.cycles >= 1000)
          {
            rssAt1000 = compd.residentKiB();
          }
        if (rssAt3000 == 0 && burst.cycles >= 3000)
          {
            rssAt3000 = compd.residentKiB();
          }
        if (!compd.child().running())
          {
            break;
          }
      }
    for (std::thread& t : threads)
      {
        t.join();
      }
    EXPECT_EQ(burst.failures, 0) << burst.firstFailure << "\n" << compd.log();
    ASSERT_TRUE(compd.child().running()) << compd.child().output() << compd.log();

    // The shared names the deleter did not catch go now; then nothing is
    // left, in the manager or in the name server.
    for (const char* name : {"shared0", "shared1"})
      {
        manager->delete_component(name);
      }
    RTC::RTCList_var left = manager->get_components();
    EXPECT_EQ(left->length(), 0u);
    EXPECT_EQ(boundComponentNames(m_ns), std::vector<std::string>{});

    std::printf("cycles: %d, resident memory after 1000: %ld KiB, after 3000: %ld KiB\n",
                burst.cycles.load(), rssAt1000, rssAt3000);
    // A sanitizer's own memory (shadow, quarantine, history) grows with the
    // work whatever the manager does: the bound holds for a plain build.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (rssAt1000 > 0 && rssAt3000 > 0)
      {
        EXPECT_LE(rssAt3000, rssAt1000 + rssAt1000 / 10);
      }
#endif

    compd.child().signal(SIGINT);
    EXPECT_TRUE(compd.child().exitsCleanly()) << compd.child().output() << compd.log();
  }

  TEST_F(ManagerRaces, InterruptOrRemoteShutdownDuringABurstEndsCleanly)
  {
    const int runs = fromEnv("VELA_RACE_SHUTDOWN_RUNS", 3);
    const int clients = fromEnv("VELA_RACE_CLIENTS", 4);
    for (const bool remote : {false, true})
      {
        for (int run = 0; run < runs; ++run)
          {
            SCOPED_TRACE(std::string(remote ? "remote shutdown" : "interrupt") + ", run " +
                         std::to_string(run));
            Compd compd(m_ns);
            Vela::Manager_var manager = compd.manager();
            ASSERT_FALSE(CORBA::is_nil(manager)) << compd.child().output() << compd.log();

            Burst burst;
            warmUp(manager.in(), burst);
            std::vector<std::thread> threads;
            for (int client = 0; client < clients; ++client)
              {
                threads.emplace_back(
                  [&, client] { runClient(manager.in(), client, 0, burst, true); });
              }
            // In the middle of the burst.
            EXPECT_TRUE(testkit::waitFor([&] { return burst.cycles >= 2 * clients; }));
            if (remote)
              {
                try
                  {
                    manager->shutdown();
                  }
                catch (const CORBA::SystemException&)
                  {
                    // The reply may be lost as the manager goes.
                  }
              }
            else
              {
                compd.child().signal(SIGINT);
              }
            EXPECT_TRUE(compd.child().exitsCleanly(std::chrono::seconds(30)))
              << compd.child().output() << compd.log();
            burst.stop = true;
            for (std::thread& t : threads)
              {
                t.join();
              }
            EXPECT_EQ(burst.failures, 0) << burst.firstFailure;
            EXPECT_EQ(boundComponentNames(m_ns), std::vector<std::string>{});
          }
      }
  }
}
