#ifndef TESTKIT_TESTMANAGER_H
#define TESTKIT_TESTMANAGER_H

// The one manager of an in-process test program (the manager is one per
// process), set up before the first test with the options every test
// manager gets (managerOptions: loopback endpoint, call time-out, files in a
// temporary directory, no automatic shutdown) and the POA manager active,
// so that collocated calls go through; shut down after the last test.
// Register one per program:
//
//   inline ::testing::Environment* const environment =
//     ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment(options));
//
// Header only: the program links the runtime library (Corbel112).

#include <vela/Manager.h>

#include <testkit/ManagerOptions.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace testkit
{
  class ManagerEnvironment : public ::testing::Environment
  {
  public:
    // extra: further manager options, after the common ones (so they
    // override them).
    explicit ManagerEnvironment(const ManagerOptions& options = {},
                                std::vector<std::string> extra = {})
      : m_options(options),
        m_extra(std::move(extra))
    {
      s_logFile = options.logFile;
    }

    void SetUp() override
    {
      std::vector<std::string> args = {"vela-test"};
      const std::vector<std::string> common = managerOptions(dir().path(), m_options);
      args.insert(args.end(), common.begin(), common.end());
      args.insert(args.end(), m_extra.begin(), m_extra.end());
      std::vector<char*> argv;
      for (std::string& arg : args)
        {
          argv.push_back(arg.data());
        }
      argv.push_back(nullptr);
      s_manager = RTC::Manager::init(static_cast<int>(argv.size() - 1), argv.data());
      s_manager->getPOAManager()->activate();
    }

    void TearDown() override { s_manager->shutdown(); }

    static RTC::Manager& manager() { return *s_manager; }
    // The manager's directory: its reference file, its log and what the
    // tests put there.
    static const TempDir& dir()
    {
      static const TempDir d;
      return d;
    }
    static std::string logPath() { return dir().file(s_logFile); }
    // Everything logged so far.
    static std::string log() { return readFile(logPath()); }

  private:
    ManagerOptions m_options;
    std::vector<std::string> m_extra;
    static inline std::string s_logFile;
    static inline RTC::Manager* s_manager = nullptr;
  };
}

#endif
