#ifndef VELA_MANAGER_TEST_PROBE_RUN_H
#define VELA_MANAGER_TEST_PROBE_RUN_H

// Runs manager_probe in a temporary working directory with the options
// every test manager gets: loopback endpoint, files in the temporary
// directory, an ORB call time-out, no naming, no automatic shutdown, and
// the log at TRACE. Options given to the constructor come later and so
// override these.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

namespace probe
{
  class ProbeRun
  {
  public:
    // more gives options that name files in the working directory.
    ProbeRun(const std::string& scenario, const std::vector<std::string>& options,
             const std::function<std::vector<std::string>(const std::string& dir)>& more = {})
    {
      std::vector<std::string> argv = {
        MANAGER_PROBE_PATH, scenario, m_dir.path(),
        "-o", "corba.endpoints:127.0.0.1:",
        "-o", "manager.refstring_path:" + m_dir.file("ref"),
        "-o", "logger.file_name:" + m_dir.file("rtc%p.log"),
        "-o", "corba.args:-ORBclientCallTimeOutPeriod 10000",
        "-o", "naming.enable:NO",
        "-o", "manager.shutdown_auto:NO",
        "-o", "logger.log_level:TRACE",
      };
      argv.insert(argv.end(), options.begin(), options.end());
      if (more)
        {
          const std::vector<std::string> extra = more(m_dir.path());
          argv.insert(argv.end(), extra.begin(), extra.end());
        }
      m_child = std::make_unique<testkit::ChildProcess>(argv);
    }

    testkit::ChildProcess& child() { return *m_child; }
    const testkit::TempDir& dir() const { return m_dir; }

    // The default log file of this process.
    std::string logPath() const
    {
      return m_dir.file("rtc" + std::to_string(m_child->pid()) + ".log");
    }
    std::string log() const { return testkit::readFile(logPath()); }

    // True when the probe ended by itself with status 0 before the
    // deadline.
    bool exitsCleanly()
    {
      const std::optional<int> status = m_child->wait();
      return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

  private:
    testkit::TempDir m_dir;
    std::unique_ptr<testkit::ChildProcess> m_child;
  };

  // How often text occurs in haystack.
  inline int occurrences(const std::string& haystack, const std::string& text)
  {
    int n = 0;
    for (std::string::size_type pos = haystack.find(text); pos != std::string::npos;
         pos = haystack.find(text, pos + text.size()))
      {
        ++n;
      }
    return n;
  }
}

#endif
