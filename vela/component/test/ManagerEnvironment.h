#ifndef VELA_COMPONENT_TEST_MANAGERENVIRONMENT_H
#define VELA_COMPONENT_TEST_MANAGERENVIRONMENT_H

// The manager of an in-process test program (one per process): loopback
// endpoint, files in a temporary directory, no naming, no timer, the log at
// TRACE, and the POA manager active so that collocated calls go through.
// Components made by the tests are gone before the shutdown at the end.

#include <vela/Manager.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/TempDir.h>

namespace componenttest
{
  class ManagerEnvironment : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      s_dir = std::make_unique<testkit::TempDir>();
      std::vector<std::string> options = {
        "component_test",
        "-o", "corba.endpoints:127.0.0.1:",
        "-o", "corba.args:-ORBclientCallTimeOutPeriod 10000",
        "-o", "manager.refstring_path:" + s_dir->file("ref"),
        "-o", "logger.file_name:" + s_dir->file("rtc.log"),
        "-o", "logger.log_level:PARANOID",
        "-o", "naming.enable:NO",
        "-o", "timer.enable:NO",
        "-o", "manager.shutdown_auto:NO",
      };
      std::vector<char*> argv;
      for (std::string& option : options)
        {
          argv.push_back(option.data());
        }
      argv.push_back(nullptr);
      s_manager = RTC::Manager::init(static_cast<int>(argv.size() - 1), argv.data());
      s_manager->getPOAManager()->activate();
    }

    void TearDown() override
    {
      s_manager->shutdown();
    }

    static RTC::Manager& manager() { return *s_manager; }
    //! Everything logged so far.
    static std::string log() { return testkit::readFile(s_dir->file("rtc.log")); }

  private:
    static inline std::unique_ptr<testkit::TempDir> s_dir;
    static inline RTC::Manager* s_manager = nullptr;
  };

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ManagerEnvironment);
}

#endif
