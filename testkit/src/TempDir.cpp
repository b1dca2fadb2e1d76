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
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
}
