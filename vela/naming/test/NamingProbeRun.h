#ifndef VELA_NAMING_TEST_NAMINGPROBERUN_H
#define VELA_NAMING_TEST_NAMINGPROBERUN_H

// Runs naming_probe in a temporary working directory and hands it commands
// (see naming_probe.cpp), with the options every test manager gets
// (testkit::managerOptions) but a shorter call time-out, naming left on and
// the log at DEBUG. Options given to the constructor come later and so
// override these.

#include <testkit/ManagerProcess.h>

#include <cstdio>
#include <string>
#include <vector>

namespace naming_test
{
  class NamingProbeRun : public testkit::ManagerProcess
  {
  public:
    explicit NamingProbeRun(const std::vector<std::string>& options)
      : ManagerProcess(
          {NAMING_PROBE_PATH},
          [] {
            testkit::ManagerOptions manager;
            manager.callTimeoutMs = 5000;
            manager.naming = true;
            manager.logLevel = "DEBUG";
            return manager;
          }(),
          options)
    {
    }

    bool ready() { return child().waitForOutput("probe: ready"); }

    // Hands over one command and waits until the probe has carried it out.
    bool command(const std::string& text)
    {
      const int n = m_next++;
      const std::string name = "cmd." + std::to_string(n);
      // Written aside and renamed, so the probe never reads half a line.
      dir().write(name + ".tmp", text + "\n");
      std::rename(dir().file(name + ".tmp").c_str(), dir().file(name).c_str());
      return child().waitForOutput(text == "stop" ? "probe: stopped"
                                                  : "probe: done " + std::to_string(n));
    }

    // The reference the probe printed last for the component bound under
    // name.
    std::string ior(const std::string& name) const
    {
      const std::string out = output();
      const std::string tag = "ior " + name + " ";
      const std::string::size_type at = out.rfind(tag);
      if (at == std::string::npos)
        {
          return "";
        }
      const std::string::size_type begin = at + tag.size();
      return out.substr(begin, out.find('\n', begin) - begin);
    }

  private:
    int m_next = 1;
  };

  using testkit::occurrences;
}

#endif
