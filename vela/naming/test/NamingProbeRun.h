#ifndef VELA_NAMING_TEST_NAMINGPROBERUN_H
#define VELA_NAMING_TEST_NAMINGPROBERUN_H

// Runs naming_probe in a temporary working directory and hands it commands
// (see naming_probe.cpp), with the options every test manager gets:
// loopback endpoint, files in the temporary directory, an ORB call
// time-out, no automatic shutdown, the log at DEBUG. Options given to the
// constructor come later and so override these.

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace naming_test
{
  class NamingProbeRun
  {
  public:
    explicit NamingProbeRun(const std::vector<std::string>& options)
    {
      std::vector<std::string> argv = {
        NAMING_PROBE_PATH, m_dir.path(),
        "-o", "corba.endpoints:127.0.0.1:",
        "-o", "corba.args:-ORBclientCallTimeOutPeriod 5000",
        "-o", "manager.refstring_path:" + m_dir.file("ref"),
        "-o", "logger.file_name:" + m_dir.file("rtc.log"),
        "-o", "logger.log_level:DEBUG",
        "-o", "manager.shutdown_auto:NO",
      };
      argv.insert(argv.end(), options.begin(), options.end());
      m_child = std::make_unique<testkit::ChildProcess>(argv);
    }

    bool ready() { return m_child->waitForOutput("probe: ready"); }

    // Hands over one command and waits until the probe has carried it out.
    bool command(const std::string& text)
    {
      const int n = m_next++;
      const std::string name = "cmd." + std::to_string(n);
      // Written aside and renamed, so the probe never reads half a line.
      m_dir.write(name + ".tmp", text + "\n");
      std::rename(m_dir.file(name + ".tmp").c_str(), m_dir.file(name).c_str());
      return m_child->waitForOutput(text == "stop" ? "probe: stopped"
                                                   : "probe: done " + std::to_string(n));
    }

    // The reference the probe printed for the component bound under name.
    std::string ior(const std::string& name) const
    {
      const std::string out = m_child->output();
      const std::string tag = "ior " + name + " ";
      const std::string::size_type at = out.rfind(tag);
      if (at == std::string::npos)
        {
          return "";
        }
      const std::string::size_type begin = at + tag.size();
      return out.substr(begin, out.find('\n', begin) - begin);
    }

    bool exitsCleanly()
    {
      const std::optional<int> status = m_child->wait();
      return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    std::string log() const { return testkit::readFile(m_dir.file("rtc.log")); }
    std::string output() const { return m_child->output(); }

  private:
    testkit::TempDir m_dir;
    std::unique_ptr<testkit::ChildProcess> m_child;
    int m_next = 1;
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
