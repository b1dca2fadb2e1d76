// The module manager used from several threads at once: loads, symbol
// look-ups, listings and unloads of one module never see a released
// record, and init functions never run at the same time.

#include <vela/detail/DefaultConfiguration.h>

#include <plinth/Properties.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ModuleTestManager.h"

namespace
{
  using RTC::ModuleManager;

  TEST(ModuleManagerThreads, OperationsRunOneAtATime)
  {
    plinth::Properties config(manager_defaults);
    config["manager.modules.load_path"] = moduletest::kModuleDir;
    ModuleManager modules(config);
    const std::string path = moduletest::kModuleDir + "/mm_alpha.so";
    const int calls = moduletest::initCalls("mm_alpha");
    const int threads = 4;
    const int rounds = 200;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      {
        workers.emplace_back([&modules, &path, t] {
          for (int i = 0; i < rounds; ++i)
            {
              // The init function counts its calls in the manager's
              // configuration without a lock of its own.
              EXPECT_EQ(modules.load("mm_alpha.so", "mm_alphaInit"), path);
              try
                {
                  EXPECT_NE(modules.symbol(path, "mm_alphaInit"), nullptr);
                }
              catch (const ModuleManager::ModuleNotFound&)
                {
                  // Another thread unloaded it in between.
                }
              for (const plinth::Properties& module : modules.getLoadedModules())
                {
                  EXPECT_EQ(module.getProperty("file_path"), path);
                }
              if ((i + t) % 2 == 0)
                {
                  try
                    {
                      modules.unload(path);
                    }
                  catch (const ModuleManager::NotFound& e)
                    {
                      EXPECT_EQ(e.name, path);
                    }
                }
            }
        });
      }
    for (std::thread& worker : workers)
      {
        worker.join();
      }

    EXPECT_EQ(moduletest::initCalls("mm_alpha"), calls + threads * rounds);
    modules.unloadAll();
    EXPECT_FALSE(moduletest::mapped(path));
  }
}
