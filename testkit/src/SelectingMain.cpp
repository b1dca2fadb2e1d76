// The main of a test program that holds the test files of several tests
// (vela_add_test ... PROGRAM in cmake/VelaTesting.cmake). Each test runs
// the program with --testkit_sources=<file>[,<file>...]: only the cases
// defined in those files run (and are listed), so every test still runs
// its cases in a process of its own, as a program of its own would. Without
// the option the program runs all of its cases in one process. Other
// arguments are left alone, as GoogleTest's own main leaves them;
// --gtest_filter still applies, within the selection.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace
{
  constexpr const char* sourcesOption = "--testkit_sources=";

  std::vector<std::string> split(const std::string& text, char separator)
  {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;)
      {
        std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
          {
            return parts;
          }
        start = end + 1;
      }
  }

  // GoogleTest's wildcard match: '*' any run of characters, '?' one.
  bool matchesPattern(const char* pattern, const char* name)
  {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0')
      {
        if (*pattern == '*')
          {
            star = pattern++;
            resume = name;
          }
        else if (*pattern == '?' || *pattern == *name)
          {
            ++pattern;
            ++name;
          }
        else if (star != nullptr)
          {
            pattern = star + 1;
            name = ++resume;
          }
        else
          {
            return false;
          }
      }
    while (*pattern == '*')
      {
        ++pattern;
      }
    return *pattern == '\0';
  }

  bool matchesAny(const std::string& patterns, const std::string& name)
  {
    for (const std::string& pattern : split(patterns, ':'))
      {
        if (!pattern.empty() && matchesPattern(pattern.c_str(), name.c_str()))
          {
            return true;
          }
      }
    return false;
  }

  // GoogleTest's filter: positive patterns, then optionally '-' and
  // negative ones; an empty positive part means "*".
  bool passesFilter(const std::string& filter, const std::string& name)
  {
    const std::string::size_type dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    if (positive.empty())
      {
        positive = "*";
      }
    return matchesAny(positive, name) && !matchesAny(negative, name);
  }

  // The path of a file as given on the command line and as __FILE__ spells
  // it: the same absolute path, or the same name below another directory.
  bool sameFile(const std::string& selected, const std::string& file)
  {
    if (file == selected)
      {
        return true;
      }
    return file.size() > selected.size() &&
           file.compare(file.size() - selected.size(), selected.size(), selected) == 0 &&
           file[file.size() - selected.size() - 1] == '/' && selected.front() != '/';
  }
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);

  std::vector<std::string> sources;
  bool selecting = false;
  for (int i = 1; i < argc; ++i)
    {
      if (std::strncmp(argv[i], sourcesOption, std::strlen(sourcesOption)) == 0)
        {
          selecting = true;
          for (const std::string& source : split(argv[i] + std::strlen(sourcesOption), ','))
            {
              if (!source.empty())
                {
                  sources.push_back(source);
                }
            }
        }
    }

  if (selecting)
    {
      const std::string filter = GTEST_FLAG_GET(filter);
      std::string selected;
      std::set<std::string> matchedSources;
      const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
      for (int s = 0; s < unit.total_test_suite_count(); ++s)
        {
          const testing::TestSuite& suite = *unit.GetTestSuite(s);
          for (int t = 0; t < suite.total_test_count(); ++t)
            {
              const testing::TestInfo& info = *suite.GetTestInfo(t);
              const std::string file = info.file() != nullptr ? info.file() : "";
              bool inSelection = false;
              for (const std::string& source : sources)
                {
                  if (sameFile(source, file))
                    {
                      inSelection = true;
                      matchedSources.insert(source);
                    }
                }
              const std::string name = std::string(info.test_suite_name()) + "." + info.name();
              if (inSelection && passesFilter(filter, name))
                {
                  selected += (selected.empty() ? "" : ":") + name;
                }
            }
        }
      // A selection that names no file of this program's cases is a
      // mistake of the build (a misspelt name, a file of another program):
      // say so rather than run nothing and pass. (A test's sources may
      // also hold files that define no case.)
      if (matchedSources.empty())
        {
          std::cerr << argv[0] << ": no test case of this program is defined in the files of "
                    << sourcesOption << "\n";
          return 2;
        }
      // No case passes the filter: a filter that matches no name.
      GTEST_FLAG_SET(filter, selected.empty() ? "-*" : selected);
    }
  return RUN_ALL_TESTS();
}
