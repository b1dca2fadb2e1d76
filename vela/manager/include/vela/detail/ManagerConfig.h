#ifndef VELA_MANAGERCONFIG_H
#define VELA_MANAGERCONFIG_H

#include <vela/Export.h>

#include <plinth/Properties.h>

#include <string>

namespace RTC
{
  /*!
   * Builds the manager configuration from four layers, each overriding the
   * one before: the built-in defaults, the configuration file, the facts of
   * the running system, and the command line.
   *
   * Command line: -a (no manager servant), -d (master manager), -f <file>
   * (configuration file), -l <arg> (accepted, no effect), -o <key>:<value>
   * (set a key), -p <port> (listen on that port). The configuration file is
   * the -f file when it can be read, else the file named by the environment
   * variable RTC_MANAGER_CONFIG when that can be read, else the first
   * readable file of config_file_path.
   *
   * One object belongs to one thread; the option parser shares its state
   * with every other parse of the library, so parses must not overlap.
   */
  class VELA_API ManagerConfig
  {
  public:
    //! Paths searched for the configuration file, in order; null-terminated.
    static const char* const config_file_path[];
    //! The environment variable that may name the configuration file.
    static const char* const config_file_env;

    //! Nothing parsed yet.
    ManagerConfig();
    //! Parses the command line (see init).
    ManagerConfig(int argc, char** argv);
    virtual ~ManagerConfig();

    //! Parses the command line; a second call adds to what the first
    //! collected. A null argument vector parses nothing.
    void init(int argc, char** argv);

    //! Writes the configuration into prop: the defaults as default values,
    //! then the file, the system facts, -d and the command-line keys as
    //! values.
    void configure(plinth::Properties& prop);

  protected:
    void parseArgs(int argc, char** argv);
    //! Chooses m_configFilePath; false when no file can be read.
    bool findConfigFile();
    //! "os.name", "os.release", "os.version", "os.arch", "os.hostname" and
    //! "manager.pid"; none of them when the system cannot be queried.
    void setSystemInformation(plinth::Properties& prop);
    //! Whether the file can be opened for reading.
    bool fileExist(const std::string& filename);

    //! Keys set by -a, -o and -p.
    plinth::Properties m_argProperties;
    //! The -f argument; after findConfigFile the file actually chosen.
    std::string m_configFilePath;
    //! Set by -d.
    bool m_masterFlag;
  };
}

#endif
