// Checks that names are declared in an IDL file in a given order: type
// declarations (struct, enum, interface, typedef) and operations. The text
// is read from the source tree, comments removed.
#ifndef VELA_EXT_TEST_IDLORDER_H
#define VELA_EXT_TEST_IDLORDER_H

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace device_test
{
  inline std::string idlText(const std::string& path)
  {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    text = std::regex_replace(text, std::regex("//[^\n]*"), "");
    text = std::regex_replace(text, std::regex("/\\*[\\s\\S]*?\\*/"), "");
    return text;
  }

  // Position of the declaration of `name`: as a type, or as an operation
  // (the name followed by its parameter list); npos when absent.
  inline std::size_t declarationAt(const std::string& text, const std::string& name)
  {
    const std::regex patterns[] = {
      std::regex("\\b(struct|enum|interface)\\s+" + name + "\\b"),
      std::regex("\\btypedef\\b[^;]*\\b" + name + "\\s*(\\[|;)"),
      std::regex("\\b" + name + "\\s*\\("),
    };
    for (const auto& re : patterns)
      {
        std::smatch m;
        if (std::regex_search(text, m, re))
          {
            return static_cast<std::size_t>(m.position(0));
          }
      }
    return std::string::npos;
  }

  inline void expectDeclaredInOrder(const std::string& path, const std::vector<std::string>& names)
  {
    SCOPED_TRACE(path);
    const std::string text = idlText(path);
    ASSERT_FALSE(text.empty());
    std::size_t previous = 0;
    for (const auto& name : names)
      {
        const std::size_t at = declarationAt(text, name);
        ASSERT_NE(at, std::string::npos) << name << " is not declared";
        EXPECT_GE(at, previous) << name << " is out of order";
        previous = at;
      }
  }
}

#endif
