/*
 * Runs a program with its output captured in a temporary file and ends it together with the test.
 * The constructor spawns the child as leader of its own process group; the waiting methods then
 * poll running(), which collects the exit status once and marks the child as reaped. That mark
 * decides whether the pid may still be signalled. The destructor ends the child, then searches its
 * output for a sanitizer report and removes the file.
 */
#include <testkit/ChildProcess.h>
#include <testkit/SanitizerReport.h>
#include <testkit/TempDir.h>
#include <testkit/WaitFor.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace testkit
{
  ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv)
  {
    if (argv.empty())
      {
        throw std::invalid_argument("ChildProcess: empty argument vector");
      }
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp() replaces the X's in place, so after the call tmpl holds the real file name.
    std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/testkit-out-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
      {
        throw std::runtime_error("ChildProcess: cannot create output file");
      }
    m_outputPath = tmpl;
    m_program = argv[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that kill() reaches what the child starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    // args and envp point into argv and envStore, so neither may change until the spawn has
    // returned.
    std::vector<char*> args;
    for (auto& a : argv)
      {
        args.push_back(a.data());
      }
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    // An extra entry replaces one of the same name.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e)
      {
        const std::string entry(*e);
        bool replaced = false;
        // With "LANG=C" in extraEnv, an inherited "LANG=de_DE" has the same name, "LANG", and is
        // left out.
        for (const auto& x : extraEnv)
          {
            replaced = replaced || nameOf(x) == nameOf(entry);
          }
        if (!replaced)
          {
            envStore.push_back(entry);
          }
      }
    for (auto& e : extraEnv)
      {
        envStore.push_back(e);
      }
    std::vector<char*> envp;
    for (auto& e : envStore)
      {
        envp.push_back(e.data());
      }
    envp.push_back(nullptr);

    int rc = ::posix_spawnp(&m_pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fd);
    // The destructor does not run when the constructor throws, so the output file is removed here.
    if (rc != 0)
      {
        ::unlink(m_outputPath.c_str());
        throw std::runtime_error("ChildProcess: cannot start " + argv[0]);
      }
  }

  ChildProcess::~ChildProcess()
  {
    // The child has to end before its output is read, or the tail of a report could be missing.
    kill(std::chrono::seconds(5));
    // A sanitized child that found a fault may still have gone on and
    // ended with status 0: its report fails the test that started it.
    const std::string text = output();
    const std::string report = sanitizerReport(text);
    if (!report.empty())
      {
        // The report and what follows it (its stacks), not the whole log.
        const std::string::size_type start = text.find(report);
        ADD_FAILURE() << "child " << m_program << " (pid " << m_pid
                      << ") reported a sanitizer fault:\n"
                      << text.substr(start, 16384);
      }
    ::unlink(m_outputPath.c_str());
  }

  // waitpid() with WNOHANG gives 0 while the child lives and its pid once it has ended. The status
  // can be collected a single time, so it is kept in m_status and later calls stop at m_reaped.
  bool ChildProcess::running()
  {
    if (m_reaped)
      {
        return false;
      }
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid)
      {
        m_reaped = true;
        m_status = status;
        return false;
      }
    return true;
  }

  std::string ChildProcess::output() const
  {
    return readFile(m_outputPath);
  }

  bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
  {
    return waitFor(
             [&] {
               if (output().find(text) != std::string::npos)
                 {
                   return true;
                 }
               // The child may have written the text after the read above and then ended, so a
               // finished child's output is read once more.
               if (!running())
                 {
                   return output().find(text) != std::string::npos;
                 }
               return false;
             },
             timeout) &&
           output().find(text) != std::string::npos;
  }

  // Gives the raw wait status, not the exit code: exit(3) yields 768 on Linux, which WEXITSTATUS
  // turns back into 3. Empty if the time runs out; the child is then left running.
  std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
  {
    if (waitFor([&] { return !running(); }, timeout))
      {
        return m_status;
      }
    return std::nullopt;
  }

  bool ChildProcess::exitsCleanly(std::chrono::milliseconds timeout)
  {
    const std::optional<int> status = wait(timeout);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  // Once reaped, the pid may belong to another process, so nothing is sent.
  void ChildProcess::signal(int sig)
  {
    if (!m_reaped)
      {
        ::kill(m_pid, sig);
      }
  }

  namespace
  {
    // Every thread of the process has stopped.
    bool allStopped(pid_t pid)
    {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      DIR* dir = ::opendir(tasks.c_str());
      if (dir == nullptr)
        {
          return false;
        }
      bool all = true;
      while (dirent* entry = ::readdir(dir))
        {
          if (entry->d_name[0] == '.')
            {
              continue;
            }
          std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
          std::string line;
          std::getline(stat, line);
          // The thread's name stands in parentheses and may itself contain one, so the state is
          // looked up after the last: in "42 (a) b) T 1" it is the T. A thread that has just gone
          // gives an empty line, which counts as not stopped, and stop() polls again.
          const auto end = line.rfind(')');
          all = all && end != std::string::npos && end + 2 < line.size() &&
                (line[end + 2] == 'T' || line[end + 2] == 't');
        }
      ::closedir(dir);
      return all;
    }
  }

  bool ChildProcess::stop(std::chrono::milliseconds timeout)
  {
    signal(SIGSTOP);
    return waitFor([this] { return allStopped(m_pid); }, timeout);
  }

  void ChildProcess::kill(std::chrono::milliseconds grace)
  {
    // A pid of 0 must not get through: kill() on -0 would signal the test program's own group.
    if (m_reaped || m_pid <= 0)
      {
        return;
      }
    if (!running())
      {
        return;
      }
    ::kill(-m_pid, SIGTERM);
    if (wait(grace))
      {
        return;
      }
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this waits without a time limit; a signal to the caller merely
    // restarts the wait.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
      {
      }
    m_reaped = true;
    m_status = status;
  }

  std::string selfExe()
  {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
      {
        return {};
      }
    // readlink() does not end the text with a null, hence the explicit length.
    return std::string(buf, static_cast<size_t>(n));
  }
}
