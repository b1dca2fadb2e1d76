/*
 * Starts other programs with posix_spawn, without a shell in between. launch_program and
 * launch_shell leave the child running and hand its pid to the ChildReaper. run_program stays with
 * the child, collects its standard output through a pipe and reaps it, killing it first when the
 * deadline, the size bound or the stop function cuts it short. Both ways go through spawn with a
 * SpawnSettings, which fixes the signal state and the descriptors a child begins with.
 */
#include <plinth/Process.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildReaper.h"
#include "CommandLine.h"

extern char** environ;

namespace plinth
{
  namespace
  {
    // Spawn settings shared by every child: descriptors above standard
    // error closed, no blocked signal, every signal at its default action.
    // With an output descriptor, the child's standard output is that
    // descriptor and its standard input reads /dev/null.
    class SpawnSettings
    {
    public:
      explicit SpawnSettings(int outputFd = -1)
      {
        ::posix_spawn_file_actions_init(&m_actions);
        ::posix_spawnattr_init(&m_attr);
        m_ok = true;
        if (outputFd >= 0)
          {
            // The child carries out these actions in the order added. The dup2 comes before the
            // open of descriptor 0, which would replace the pipe if outputFd were 0, and before
            // the closing from 3 up, which could take outputFd away. Standard error stays the
            // parent's.
            m_ok = ::posix_spawn_file_actions_adddup2(&m_actions, outputFd, 1) == 0 &&
                   ::posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0;
          }
        m_ok = m_ok && ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        // The action of these two signals cannot be changed, so they are left out.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        m_ok =
          m_ok && ::posix_spawnattr_setsigmask(&m_attr, &none) == 0 &&
          ::posix_spawnattr_setsigdefault(&m_attr, &all) == 0 &&
          ::posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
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

    // Starts argv with the settings; the child's pid, or -1.
    pid_t spawn(const std::vector<std::string>& args, const SpawnSettings& settings)
    {
      if (args.empty() || args.front().empty() || !settings.ok())
        {
          return -1;
        }
      // posix_spawn wants non-const char pointers, so the words are copied; argv points into the
      // copy, which must outlive the call.
      std::vector<std::string> words = args;
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (std::string& word : words)
        {
          argv.push_back(word.data());
        }
      argv.push_back(nullptr);

      pid_t pid = -1;
      // A name without a slash is searched in PATH, one with a slash is taken as a path: ls
      // against ./ls.
      const bool searchPath = words.front().find('/') == std::string::npos;
      const int rc =
        searchPath
          ? ::posix_spawnp(&pid, argv[0], settings.actions(), settings.attr(), argv.data(), environ)
          : ::posix_spawn(&pid, argv[0], settings.actions(), settings.attr(), argv.data(), environ);
      return rc == 0 ? pid : -1;
    }

    // Waits for the child's end until the deadline; true with its status
    // when it ended.
    bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status,
                   const std::function<bool()>& stop)
    {
      auto pause = std::chrono::milliseconds(1);
      for (;;)
        {
          // Asked before the deadline is looked at, so a child that has already ended counts even
          // when the time is up.
          const pid_t rc = ::waitpid(pid, &status, WNOHANG);
          if (rc == pid)
            {
              return true;
            }
          if (rc < 0 && errno != EINTR)
            {
              return false;
            }
          if (std::chrono::steady_clock::now() >= deadline || (stop && stop()))
            {
              return false;
            }
          // It has closed its output: its end is near. Look again soon,
          // more rarely the longer it takes.
          std::this_thread::sleep_for(pause);
          // Pauses of 1, 2, 4, 8 and 16 ms, then 20 ms each time.
          pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }

    // SIGKILL cannot be caught or ignored, so the blocking wait can rely on the child's end;
    // without the wait the child would stay a zombie.
    void killAndReap(pid_t pid)
    {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
  }

  std::string find_program(const std::string& name)
  {
    if (name.empty() || name.find('/') != std::string::npos)
      {
        return name;
      }
    std::vector<char> self(4096);
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    // readlink cuts a long path without telling, so a result that fills the 4095 bytes offered
    // counts as cut.
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size() - 1)
      {
        return name;
      }
    const std::string exe(self.data(), static_cast<std::size_t>(n));
    const std::string beside = exe.substr(0, exe.rfind('/') + 1) + name;
    struct stat info;
    // A directory can pass the X_OK test too, hence the check for a regular file. Without a match
    // the plain name goes back, which spawn looks up in PATH.
    if (::stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(beside.c_str(), X_OK) == 0)
      {
        return beside;
      }
    return name;
  }

  // No shell runs: in a | b the bar and b become arguments of a.
  int launch_shell(std::string command)
  {
    return launch_program(splitCommandLine(command));
  }

  int launch_program(const std::vector<std::string>& argv)
  {
    if (argv.empty() || argv.front().empty())
      {
        return -1;
      }
    ChildReaper& reaper = ChildReaper::instance();
    if (!reaper.start())
      {
        return -1; // a child nobody would reap is not started
      }
    SpawnSettings settings;
    const pid_t pid = spawn(argv, settings);
    if (pid < 0)
      {
        return -1;
      }
    reaper.adopt(pid);
    return 0;
  }

  ProcessOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            std::size_t max_output)
  {
    return run_program(argv, timeout, max_output, std::function<bool()>());
  }

  ProcessOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            std::size_t max_output, const std::function<bool()>& stop)
  {
    ProcessOutput result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fds[2];
    // The pipe is made last, so an empty argv leaves nothing to close. O_CLOEXEC keeps its ends
    // out of programs that other threads start at the same time; a stray write end there would
    // hold back the end of file.
    if (argv.empty() || argv.front().empty() || ::pipe2(fds, O_CLOEXEC) != 0)
      {
        return result;
      }
    pid_t pid = -1;
    {
      SpawnSettings settings(fds[1]);
      pid = spawn(argv, settings);
    }
    ::close(fds[1]);
    if (pid < 0)
      {
        ::close(fds[0]);
        return result;
      }
    result.started = true;

    // Read until the end of its output, the deadline or the size bound.
    bool whole = false;
    char buffer[4096];
    for (;;)
      {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (stop && stop()))
          {
            break;
          }
        pollfd fd{fds[0], POLLIN, 0};
        // Waits at most 50 ms with a stop function, so that it is asked again soon; without one,
        // up to a second.
        const int ready =
          ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), stop ? 50 : 1000)));
        if (ready < 0 && errno != EINTR)
          {
            break;
          }
        if (ready <= 0)
          {
            continue;
          }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0)
          {
            // The end of file comes once every holder of the write end has closed it, a grandchild
            // included.
            whole = true;
            break;
          }
        if (n < 0)
          {
            if (errno == EINTR || errno == EAGAIN)
              {
                continue;
              }
            break;
          }
        // A block that would pass the bound is dropped whole: with a bound of 5000 and blocks of
        // 4096 and 1000 bytes, the output stays at 4096 and the child is killed.
        if (result.output.size() + static_cast<std::size_t>(n) > max_output)
          {
            break;
          }
        result.output.append(buffer, static_cast<std::size_t>(n));
      }
    ::close(fds[0]);

    int status = 0;
    if (whole && waitUntil(pid, deadline, status, stop))
      {
        result.finished = true;
        // This is the raw waitpid value, to be read with WIFEXITED and its kin; on Linux exit code
        // 3 arrives as 768.
        result.status = status;
      }
    else
      {
        killAndReap(pid);
      }
    return result;
  }

  int daemon(int /*nochdir*/, int /*noclose*/)
  {
    return 0;
  }
}
