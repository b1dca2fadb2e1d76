#ifndef TESTKIT_CHILDPROCESS_H
#define TESTKIT_CHILDPROCESS_H

#include <testkit/WaitFor.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace testkit
{
  // A program started from an argument vector, its standard output and error
  // written to one file. The destructor kills the child (if still running)
  // and reaps it; a sanitizer report in its output then fails the running
  // test (see SanitizerReport.h).
  class ChildProcess
  {
  public:
    // argv[0] is looked up in PATH when it holds no '/'. extraEnv holds
    // "NAME=value" entries added to the current environment, replacing
    // entries of the same name.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running();
    // Everything the child has written so far.
    std::string output() const;
    // Waits until the output contains text; false when the deadline passes
    // or the child ends without writing it.
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = scaled(std::chrono::seconds(20)));
    // Waits for the child to end; the exit status as from waitpid, or nothing
    // when the deadline passes.
    std::optional<int> wait(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(20)));
    // Waits for the child to end by itself; true when it exited with status
    // 0 before the deadline.
    bool exitsCleanly(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(20)));
    // Sends a signal to the child.
    void signal(int sig);
    // Sends SIGSTOP and waits until every thread of the child has stopped
    // (the threads take it one by one); false when the deadline passes.
    bool stop(std::chrono::milliseconds timeout = scaled(std::chrono::seconds(20)));
    // SIGTERM, then SIGKILL after the grace period; reaps the child.
    void kill(std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    pid_t m_pid{-1};
    bool m_reaped{false};
    int m_status{0};
    std::string m_outputPath;
    std::string m_program;
  };

  // Path of the running executable (to start a test program again as a
  // child in another role).
  std::string selfExe();
}

#endif
