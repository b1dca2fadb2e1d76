/*
 * Builds the manager's configuration in two stages. First the command line is parsed into members:
 * single properties, a master flag and perhaps a file path. Then configure fills the caller's
 * properties in layers: built-in defaults, the configuration file, facts about the host and
 * process, the master flag, and finally the command-line properties. The parse must come before
 * configure, which reads those members.
 */
#include <vela/detail/DefaultConfiguration.h>
#include <vela/detail/ManagerConfig.h>

#include <plinth/GetOpt.h>
#include <plinth/Process.h>
#include <plinth/StringUtil.h>
#include <plinth/SystemInfo.h>

#include <climits>
#include <fstream>

namespace RTC
{
  // Tried in this order until one opens; the closing nullptr ends the search loop, so new paths go
  // before it.
  const char* const ManagerConfig::config_file_path[] = {
    "./rtc.conf",
    "/etc/rtc.conf",
    "/etc/rtc/rtc.conf",
    "/usr/local/etc/rtc.conf",
    "/usr/local/etc/rtc/rtc.conf",
    nullptr,
  };

  const char* const ManagerConfig::config_file_env = "RTC_MANAGER_CONFIG";

  ManagerConfig::ManagerConfig() : m_argProperties("", ""), m_masterFlag(false)
  {
  }

  ManagerConfig::ManagerConfig(int argc, char** argv) : ManagerConfig()
  {
    init(argc, argv);
  }

  ManagerConfig::~ManagerConfig() = default;

  void ManagerConfig::init(int argc, char** argv)
  {
    parseArgs(argc, argv);
  }

  void ManagerConfig::configure(plinth::Properties& prop)
  {
    prop.setDefaults(manager_defaults, LONG_MAX);
    if (findConfigFile())
      {
        std::ifstream file(m_configFilePath.c_str());
        if (file.is_open())
          {
            prop.load(file);
          }
      }
    // Set after the file is loaded, so os.* and manager.pid values in the file don't survive; a
    // command-line property is applied later still.
    setSystemInformation(prop);
    if (m_masterFlag)
      {
        prop.setProperty("manager.is_master", "YES");
      }
    prop << m_argProperties;
  }

  void ManagerConfig::parseArgs(int argc, char** argv)
  {
    if (argc < 1 || argv == nullptr)
      {
        return;
      }
    plinth::GetOpt get_opts(argc, argv, "af:l:o:p:d", 0);
    int opt;
    while ((opt = get_opts()) > 0)
      {
        switch (opt)
          {
          case 'a':
            m_argProperties.setProperty("manager.corba_servant", "NO");
            break;
          case 'd':
            m_masterFlag = true;
            break;
          case 'f':
            m_configFilePath = get_opts.optarg;
            break;
          case 'l':
            break;
          case 'o':
            {
              const std::string arg(get_opts.optarg);
              // Only the first colon separates key from value, so "corba.endpoints:localhost:2810"
              // gives the value "localhost:2810". An argument without a colon is ignored.
              const std::string::size_type pos = arg.find(':');
              if (pos != std::string::npos)
                {
                  m_argProperties.setProperty(arg.substr(0, pos), arg.substr(pos + 1));
                }
            }
            break;
          case 'p':
            {
              int port;
              // The number is only checked here; the text itself is stored, so "2810" becomes
              // ":2810", an endpoint with no host. It shares its key with "-o
              // corba.endpoints:...".
              if (plinth::stringTo(port, get_opts.optarg))
                {
                  m_argProperties.setProperty("corba.endpoints",
                                              std::string(":") + get_opts.optarg);
                }
            }
            break;
          default:
            // '?': an unknown letter or a missing argument; the parser has
            // said so on standard error.
            break;
          }
      }
  }

  // Leaves the chosen path in m_configFilePath for configure to open. A path from -f that can't be
  // opened is passed over silently, and the environment variable and then the fixed list are
  // tried.
  bool ManagerConfig::findConfigFile()
  {
    if (!m_configFilePath.empty() && fileExist(m_configFilePath))
      {
        return true;
      }
    const char* env = plinth::getenv(config_file_env);
    if (env != nullptr && fileExist(env))
      {
        m_configFilePath = env;
        return true;
      }
    for (int i = 0; config_file_path[i] != nullptr; ++i)
      {
        if (fileExist(config_file_path[i]))
          {
            m_configFilePath = config_file_path[i];
            return true;
          }
      }
    return false;
  }

  void ManagerConfig::setSystemInformation(plinth::Properties& prop)
  {
    plinth::utsname sysinfo;
    // On failure no property is set, manager.pid included.
    if (plinth::uname(&sysinfo) != 0)
      {
        return;
      }
    prop.setProperty("os.name", sysinfo.sysname);
    prop.setProperty("os.release", sysinfo.release);
    prop.setProperty("os.version", sysinfo.version);
    prop.setProperty("os.arch", sysinfo.machine);
    prop.setProperty("os.hostname", sysinfo.nodename);
    prop.setProperty("manager.pid", plinth::otos(plinth::getpid()));
  }

  // Tests by opening for reading, so a file that exists but can't be read counts as absent.
  bool ManagerConfig::fileExist(const std::string& filename)
  {
    std::ifstream infile(filename.c_str(), std::ios::in);
    const bool open = infile.is_open();
    infile.close();
    return open;
  }
}
