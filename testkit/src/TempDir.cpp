#include <testkit/TempDir.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit
{
  TempDir::TempDir()
  {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/testkit-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
      {
        throw std::runtime_error("TempDir: mkdtemp failed");
      }
    m_path = tmpl;
  }

  TempDir::~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }

  std::string TempDir::file(const std::string& name) const
  {
    return m_path + "/" + name;
  }

  std::string TempDir::write(const std::string& name, const std::string& content) const
  {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << content;
    return p;
  }

  std::string readFile(const std::string& path)
  {
    // A read error (a /proc file of a process that has just ended fails
    // with ESRCH) ends the copy: the stream insertion catches it and sets
    // failbit on ss rather than throwing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::vector<std::string> splitLines(const std::string& text)
  {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      {
        result.push_back(line);
      }
    return result;
  }
}
