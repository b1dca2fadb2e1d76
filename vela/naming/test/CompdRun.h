#ifndef VELA_NAMING_TEST_COMPDRUN_H
#define VELA_NAMING_TEST_COMPDRUN_H

// Runs compd on a free loopback port, with its files in a temporary
// directory, an ORB call time-out and the log at TRACE. Options given to
// the constructor come after these and so override them.

#include <vela/idl/Manager.hh>

#include <testkit/ChildProcess.h>
#include <testkit/Network.h>
#include <testkit/TempDir.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace naming_test
{
  class CompdRun
  {
  public:
    // master adds -d; the reference file is written before the start so
    // that the manager has to replace it. env: "NAME=value" entries added
    // to the child's environment; port 0 picks a free port.
    explicit CompdRun(bool master, const std::vector<std::string>& options = {},
                      const std::vector<std::string>& env = {}, int fixedPort = 0)
      : m_port(fixedPort != 0 ? fixedPort : testkit::freePort())
    {
      const std::string port = std::to_string(m_port);
      m_dir.write("ref", "left behind by an earlier manager\n");
      std::vector<std::string> argv = {COMPD_PATH};
      if (master)
        {
          argv.push_back("-d");
        }
      argv.insert(argv.end(), {
                                "-p",
                                port,
                                "-o",
                                "corba.endpoints:127.0.0.1:" + port,
                                "-o",
                                "corba.master_manager:127.0.0.1:" + port,
                                "-o",
                                "corba.args:-ORBclientCallTimeOutPeriod 10000",
                                "-o",
                                "manager.refstring_path:" + m_dir.file("ref"),
                                "-o",
                                "logger.file_name:" + m_dir.file("rtc.log"),
                                "-o",
                                "logger.log_level:TRACE",
                                "-o",
                                "manager.shutdown_auto:NO",
                              });
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = std::make_unique<testkit::ChildProcess>(argv, env);
    }

    // Set up, activated, and about to run its ORB.
    bool ready()
    {
      return testkit::waitFor(
               [this] {
                 return log().find("Manager::runManager(): blocking mode") != std::string::npos ||
                        !m_child->running();
               },
               testkit::scaled(std::chrono::seconds(20))) &&
             m_child->running();
    }

    // "corbaloc::127.0.0.1:<port>/manager"
    std::string corbaloc() const
    {
      return "corbaloc::127.0.0.1:" + std::to_string(m_port) + "/manager";
    }

    // The manager through its corbaloc address; nil when nothing answers.
    Vela::Manager_ptr manager() const
    {
      try
        {
          CORBA::Object_var obj = testkit::orb()->string_to_object(corbaloc().c_str());
          return Vela::Manager::_narrow(obj.in());
        }
      catch (const CORBA::SystemException&)
        {
          return Vela::Manager::_nil();
        }
    }

    bool exitsCleanly() { return m_child->exitsCleanly(); }

    int port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    testkit::ChildProcess& child() { return *m_child; }
    const testkit::TempDir& dir() const { return m_dir; }
    std::string log() const { return testkit::readFile(m_dir.file("rtc.log")); }
    std::string refFile() const { return testkit::readFile(m_dir.file("ref")); }

  private:
    int m_port;
    testkit::TempDir m_dir;
    std::unique_ptr<testkit::ChildProcess> m_child;
  };

  inline std::string hostName()
  {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
  }

  // A value of a name-value list as text, or nothing.
  inline std::optional<std::string> valueOf(const SDOPackage::NVList& list, const std::string& name)
  {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
      {
        const char* value = nullptr;
        if (name == list[i].name.in() && (list[i].value >>= value))
          {
            return std::string(value);
          }
      }
    return std::nullopt;
  }
}

#endif
