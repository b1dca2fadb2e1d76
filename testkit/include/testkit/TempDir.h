#ifndef TESTKIT_TEMPDIR_H
#define TESTKIT_TEMPDIR_H

#include <string>
#include <vector>

namespace testkit
{
  // A fresh directory under $TMPDIR (or /tmp), removed with everything in it
  // when the object goes out of scope.
  class TempDir
  {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes content to file(name) and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
  private:
    std::string m_path;
  };

  // The whole content of a file ("" when it cannot be read; what was read
  // before a read error). Never throws for a failed read.
  std::string readFile(const std::string& path);

  // The lines of text, without their line ends.
  std::vector<std::string> splitLines(const std::string& text);
}

#endif
