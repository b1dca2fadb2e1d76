#ifndef TESTKIT_MANAGERPROCESS_H
#define TESTKIT_MANAGERPROCESS_H

#include <testkit/ChildProcess.h>
#include <testkit/ManagerOptions.h>
#include <testkit/TempDir.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testkit
{
  // A program that runs a manager of its own (the manager is one per
  // process), started as a child in a fresh temporary directory as
  //
  //   <head...> <directory> <managerOptions(directory)...> <options...> <more(directory)...>
  //
  // so that later options override earlier ones. The program changes into
  // the directory and hands the options to its manager.
  class ManagerProcess
  {
  public:
    using MoreOptions = std::function<std::vector<std::string>(const std::string& dir)>;

    // head: the program and the arguments before the directory. more gives
    // options that name files in the directory.
    ManagerProcess(const std::vector<std::string>& head, const ManagerOptions& manager,
                   const std::vector<std::string>& options = {}, const MoreOptions& more = {});
    virtual ~ManagerProcess();
    ManagerProcess(const ManagerProcess&) = delete;
    ManagerProcess& operator=(const ManagerProcess&) = delete;

    ChildProcess& child() { return *m_child; }
    const TempDir& dir() const { return m_dir; }
    std::string output() const { return m_child->output(); }
    // The manager's log file and what it holds so far.
    std::string logPath() const;
    std::string log() const { return readFile(logPath()); }
    // The rest of the first output line that holds prefix, after it; ""
    // when there is none.
    std::string line(const std::string& prefix) const;
    // True when the program ended by itself with status 0 before the
    // deadline.
    bool exitsCleanly() { return m_child->exitsCleanly(); }

  private:
    TempDir m_dir;
    std::string m_logFile;
    std::unique_ptr<ChildProcess> m_child;
  };

  // How often text occurs in haystack.
  int occurrences(const std::string& haystack, const std::string& text);
}

#endif
