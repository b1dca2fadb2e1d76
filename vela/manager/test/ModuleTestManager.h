#ifndef VELA_NAMING_TEST_MODULETESTMANAGER_H
#define VELA_NAMING_TEST_MODULETESTMANAGER_H

// The one manager of a module-manager test program: module init functions
// are called with RTC::Manager::instance(), so the program initialises the
// manager once, before the first test: the test manager of testkit with
// naming off and the test modules' directory as
// "manager.modules.load_path". It is shut down after the last test.
//
// The test modules (modules/RecordingModule.cpp) record each call of their
// init function in the manager's configuration.

#include <vela/Manager.h>
#include <vela/detail/ModuleManager.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <testkit/TestManager.h>

namespace moduletest
{
  //! Where the build puts the test modules.
  inline const std::string kModuleDir = TEST_MODULE_DIR;

  using ManagerEnvironment = testkit::ManagerEnvironment;

  inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(
    new ManagerEnvironment({}, {"-o", "manager.modules.load_path:" + kModuleDir}));

  //! The module manager that the manager made for itself.
  class ManagerPeek : public RTC::Manager
  {
  public:
    static RTC::ModuleManager& moduleManager()
    {
      return *(RTC::Manager::instance().*(&ManagerPeek::m_moduleManager));
    }
  };

  //! How often the init function of a test module ran so far.
  inline int initCalls(const std::string& module)
  {
    return std::atoi(
      RTC::Manager::instance().getConfig()["module_test." + module + ".calls"].c_str());
  }

  //! The manager address that the init function of a test module got last.
  inline std::string initManager(const std::string& module)
  {
    return RTC::Manager::instance().getConfig()["module_test." + module + ".manager"];
  }

  inline std::string address(const void* pointer)
  {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
  }

  //! Whether the system loader has the library mapped in this process.
  inline bool mapped(const std::string& path)
  {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
      {
        return false;
      }
    ::dlclose(handle);
    return true;
  }
}

#endif
