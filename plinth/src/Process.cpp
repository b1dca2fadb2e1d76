#include <plinth/Process.h>

#include <csignal>
#include <vector>

#include <spawn.h>

#include "ChildReaper.h"
#include "CommandLine.h"

extern char** environ;

namespace plinth
{
  namespace
  {
    // Spawn settings shared by every child: descriptors above standard
    // error closed, no blocked signal, every signal at its default action.
    class SpawnSettings
    {
    public:
      SpawnSettings()
      {
        ::posix_spawn_file_actions_init(&m_actions);
        ::posix_spawnattr_init(&m_attr);
        m_ok = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        m_ok = m_ok && ::posix_spawnattr_setsigmask(&m_attr, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&m_attr, &all) == 0 &&
               ::posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF) == 0;
      }
      ~SpawnSettings()
      {
        ::posix_spawnattr_destroy(&m_attr);
        ::posix_spawn_file_actions_destroy(&m_actions);
      }
      SpawnSettings(const SpawnSettings&) = delete;
      SpawnSettings& operator=(const SpawnSettings&) = delete;

      bool ok() const { return m_ok; }
      const posix_spawn_file_actions_t* actions() const { return &m_actions; }
      const posix_spawnattr_t* attr() const { return &m_attr; }

    private:
      posix_spawn_file_actions_t m_actions;
      posix_spawnattr_t m_attr;
      bool m_ok{false};
    };
  }

  int launch_shell(std::string command)
  {
    std::vector<std::string> words = splitCommandLine(command);
    if (words.empty() || words.front().empty())
      {
        return -1;
      }
    ChildReaper& reaper = ChildReaper::instance();
    if (!reaper.start())
      {
        return -1;  // a child nobody would reap is not started
      }
    SpawnSettings settings;
    if (!settings.ok())
      {
        return -1;
      }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
      {
        argv.push_back(word.data());
      }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const bool searchPath = words.front().find('/') == std::string::npos;
    int rc = searchPath
      ? ::posix_spawnp(&pid, argv[0], settings.actions(), settings.attr(),
                       argv.data(), environ)
      : ::posix_spawn(&pid, argv[0], settings.actions(), settings.attr(),
                      argv.data(), environ);
    if (rc != 0)
      {
        return -1;
      }
    reaper.adopt(pid);
    return 0;
  }

  int daemon(int /*nochdir*/, int /*noclose*/)
  {
    return 0;
  }
}
