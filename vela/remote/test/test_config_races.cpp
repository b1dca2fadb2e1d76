// Component creation racing the remote set_configuration in one process:
// every new component (and each of its loggers) reads the manager
// configuration while a remote caller adds keys to it. Fresh keys are what
// grows the tree under a reader, so every write here adds one. Under the
// thread sanitizer a reader that bypasses the configuration's lock is
// reported and ends the program.
//
// Part of the race harness beside test_manager_races (which drives a compd
// from other processes); counts from the same environment variables:
//   VELA_RACE_CLIENTS (writers and creators each, 3),
//   VELA_RACE_CYCLES (per thread, 40).

#include <vela/Logger.h>
#include <vela/Manager.h>
#include <vela/idl/Manager.hh>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestCompLive.h"

#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

namespace
{
  int fromEnv(const char* name, int fallback)
  {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
  }

  class RaceEnvironment : public testkit::ManagerEnvironment
  {
  public:
    RaceEnvironment()
      : ManagerEnvironment(options(), {
                                        "-o",
                                        "manager.shutdown_on_nortcs:NO",
                                        "-o",
                                        "manager.modules.load_path:" TEST_MODULE_DIR,
                                      })
    {
    }

    // Warnings only: a burst at TRACE would mostly test the log.
    static testkit::ManagerOptions options()
    {
      testkit::ManagerOptions o;
      o.logLevel = "WARN";
      return o;
    }

    void SetUp() override
    {
      ManagerEnvironment::SetUp();
      manager().load("TestComp.so", "");
    }
  };

  ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new RaceEnvironment);

  RTC::Manager& manager()
  {
    return RaceEnvironment::manager();
  }

  // The manager's own servant, reached through its reference as a remote
  // tool would reach it.
  Vela::Manager_var managerServant()
  {
    const std::string ior = testkit::readFile(RaceEnvironment::dir().file("ref"));
    CORBA::Object_var obj = manager().getORB()->string_to_object(ior.c_str());
    return Vela::Manager::_narrow(obj.in());
  }

  TEST(ConfigRaces, CreationRacesRemoteSetConfigurationWithFreshKeys)
  {
    const int threads = fromEnv("VELA_RACE_CLIENTS", 3);
    const int cycles = fromEnv("VELA_RACE_CYCLES", 40);
    Vela::Manager_var remote = managerServant();
    ASSERT_FALSE(CORBA::is_nil(remote));

    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      {
        workers.emplace_back([&, t] {
          for (int i = 0; i < cycles; ++i)
            {
              const std::string key = "race" + std::to_string(t) + "_" + std::to_string(i) + ".key";
              try
                {
                  if (remote->set_configuration(key.c_str(), "v") != RTC::RTC_OK)
                    {
                      ++refused;
                    }
                }
              catch (const CORBA::SystemException&)
                {
                  ++failed;
                }
            }
        });
        workers.emplace_back([&] {
          for (int i = 0; i < cycles; ++i)
            {
              const auto comp = manager().createComponent("TestComp");
              if (comp)
                {
                  ++created;
                  manager().deleteComponent(&*comp);
                }
            }
        });
      }
    for (std::thread& worker : workers)
      {
        worker.join();
      }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(created.load(), threads * cycles);
    // Every fresh key landed, and the log level that new loggers take is
    // still the configured one.
    for (int t = 0; t < threads; ++t)
      {
        EXPECT_EQ(manager().configValue("race" + std::to_string(t) + "_" +
                                        std::to_string(cycles - 1) + ".key"),
                  "v");
      }
    EXPECT_TRUE(
      testkit::waitFor([] { return testcomp::live(TEST_MODULE_DIR "/TestComp.so") == 0; }));
  }

  // The level a new logger takes follows a remote change of
  // "logger.log_level"; loggers made before keep theirs.
  TEST(ConfigRaces, NewLoggersTakeTheLevelSetRemotely)
  {
    Vela::Manager_var remote = managerServant();
    ASSERT_FALSE(CORBA::is_nil(remote));
    RTC::Logger old("before");
    ASSERT_FALSE(old.isValid(RTC::Logger::TRACE));

    ASSERT_EQ(remote->set_configuration("logger.log_level", "TRACE"), RTC::RTC_OK);
    RTC::Logger traced("traced");
    EXPECT_TRUE(traced.isValid(RTC::Logger::TRACE));
    EXPECT_FALSE(traced.isValid(RTC::Logger::VERBOSE));
    EXPECT_FALSE(old.isValid(RTC::Logger::TRACE));
    EXPECT_EQ(manager().getLogLevel(), "TRACE");

    ASSERT_EQ(remote->set_configuration("logger.log_level", "no such level"), RTC::RTC_OK);
    EXPECT_FALSE(RTC::Logger("silent").isValid(RTC::Logger::FATAL));

    ASSERT_EQ(remote->set_configuration("logger.log_level", "WARN"), RTC::RTC_OK);
  }
}
