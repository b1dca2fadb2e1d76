/*
 * Starts a manager as a child process with a temporary directory of its own, then answers
 * questions about its log path and its output. The constructor completes the command line before
 * it creates the child, and the queries read the pid and the output from that child.
 */
#include <testkit/ManagerProcess.h>

namespace testkit
{
  ManagerProcess::ManagerProcess(const std::vector<std::string>& head,
                                 const ManagerOptions& manager,
                                 const std::vector<std::string>& options, const MoreOptions& more)
    : m_logFile(manager.logFile)
  {
    // The directory follows the head as a plain argument; the caller's options come after the
    // common ones, and those computed from the directory come last.
    std::vector<std::string> argv = head;
    argv.push_back(m_dir.path());
    const std::vector<std::string> common = managerOptions(m_dir.path(), manager);
    argv.insert(argv.end(), common.begin(), common.end());
    argv.insert(argv.end(), options.begin(), options.end());
    if (more)
      {
        const std::vector<std::string> extra = more(m_dir.path());
        argv.insert(argv.end(), extra.begin(), extra.end());
      }
    m_child = std::make_unique<ChildProcess>(argv);
  }

  ManagerProcess::~ManagerProcess() = default;

  std::string ManagerProcess::logPath() const
  {
    std::string name = m_logFile;
    const std::string::size_type at = name.find("%p");
    if (at != std::string::npos)
      {
        // Only the first "%p" is replaced: "rtc%p.log" with pid 42 gives "rtc42.log".
        name.replace(at, 2, std::to_string(m_child->pid()));
      }
    return m_dir.file(name);
  }

  std::string ManagerProcess::line(const std::string& prefix) const
  {
    const std::string out = m_child->output();
    const std::string::size_type at = out.find(prefix);
    if (at == std::string::npos)
      {
        return "";
      }
    const std::string::size_type begin = at + prefix.size();
    // Without a newline the count is npos - begin, which substr cuts at the end of the output, so
    // an unfinished last line is returned as far as it goes.
    return out.substr(begin, out.find('\n', begin) - begin);
  }

  int occurrences(const std::string& haystack, const std::string& text)
  {
    int n = 0;
    // The search resumes behind the whole match, so overlaps do not count: "aa" occurs twice in
    // "aaaa".
    for (std::string::size_type pos = haystack.find(text); pos != std::string::npos;
         pos = haystack.find(text, pos + text.size()))
      {
        ++n;
      }
    return n;
  }
}
