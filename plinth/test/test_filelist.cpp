/*
 * Checks the wildcard directory listing, the raw directory functions under it and the base-name
 * helper. The fixture fills a fresh temporary directory with empty files and one subdirectory, and
 * its tests compare sorted lists, because the order of directory entries is not fixed. The tests
 * outside the fixture check plain strings, failing arguments and the open, read and close
 * sequence.
 */
#include <plinth/FileList.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <testkit/TempDir.h>

namespace
{
  std::vector<std::string> sorted(std::vector<std::string> names)
  {
    std::sort(names.begin(), names.end());
    return names;
  }
}

TEST(Basename, LastPartOfASlashSeparatedPath)
{
  struct Case
  {
    std::string path;
    std::string base;
  };
  // Trailing slashes are dropped before the last part is taken, so "a/b/" gives "b", but a path of
  // slashes alone gives "/". Results end at 1024 characters. In the last row the first 1024
  // characters hold no slash, so "tail" is never reached.
  const Case cases[] = {
    {"", ""},
    {"/", "/"},
    {"//", "/"},
    {"a", "a"},
    {"/a", "a"},
    {"a/b", "b"},
    {"a/b/", "b"},
    {"/a/", "a"},
    {"a//", "a"},
    {"/usr/lib/vela/FrameTap.so", "FrameTap.so"},
    {"a\\b", "a\\b"},
    {std::string(2000, 'x'), std::string(1024, 'x')},
    {std::string(1030, 'x') + "/tail", std::string(1024, 'x')},
  };
  for (const Case& c : cases)
    {
      EXPECT_EQ(plinth::basename(c.path.c_str()), c.base) << c.path.substr(0, 40);
    }
  EXPECT_EQ(plinth::basename(nullptr), "");
}

class FileList : public testing::Test
{
protected:
  void SetUp() override
  {
    for (const char* name : {"x.dll", ".dll", "a.b.dll", "x.dll2", "a", "ab", "abc", "a.txt",
                             ".txt", "ab.txt", "b", "aXb", "lib.so", "a.b.so", "mod.so.1"})
      {
        m_dir.write(name, "");
      }
    ::mkdir(m_dir.file("sub.so").c_str(), 0755);
  }

  std::vector<std::string> list(const char* pattern) const
  {
    return sorted(plinth::filelist(m_dir.path().c_str(), pattern));
  }

  testkit::TempDir m_dir;
};

TEST_F(FileList, MatchesNamesAgainstWildcardPatterns)
{
  struct Case
  {
    const char* pattern;
    std::vector<std::string> names;
  };
  // A star stands for any run of characters, even none, while a plus needs at least one: "a*b"
  // finds "ab" and "aXb", "a+b" only "aXb". The whole name must match, so "*.dll" leaves out
  // "x.dll2", and case counts.
  const Case cases[] = {
    {"*.dll", {".dll", "a.b.dll", "x.dll"}},
    {"*.so", {"a.b.so", "lib.so", "sub.so"}},
    {"*.so*", {"a.b.so", "lib.so", "mod.so.1", "sub.so"}},
    {"a+", {"a.b.dll", "a.b.so", "a.txt", "aXb", "ab", "ab.txt", "abc"}},
    {"+.txt", {"a.txt", "ab.txt"}},
    {"a*b", {"aXb", "ab"}},
    {"a+b", {"aXb"}},
    {"a*", {"a", "a.b.dll", "a.b.so", "a.txt", "aXb", "ab", "ab.txt", "abc"}},
    {"*b*", {"a.b.dll", "a.b.so", "aXb", "ab", "ab.txt", "abc", "b", "lib.so", "sub.so"}},
    {"**.txt", {".txt", "a.txt", "ab.txt"}},
    {"*+.txt", {"a.txt", "ab.txt"}},
    {"+*.txt", {"a.txt", "ab.txt"}},
    {"ab", {"ab"}},
    {"AB", {}},
    {"x.dll", {"x.dll"}},
    {"*.DLL", {}},
    {"nothing*", {}},
  };
  for (const Case& c : cases)
    {
      EXPECT_EQ(list(c.pattern), c.names) << c.pattern;
    }
}

TEST_F(FileList, EveryNameForAnEmptyPatternOrALoneStar)
{
  std::vector<std::string> all = list("");
  EXPECT_NE(std::find(all.begin(), all.end(), "."), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), ".."), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "sub.so"), all.end());
  // 15 files, the subdirectory, "." and ".." make 18.
  EXPECT_EQ(all.size(), 18u);
  EXPECT_EQ(list("*"), all);
}

TEST(DirectoryListing, FailuresGiveNullOrAnEmptyList)
{
  for (const char* dir : {static_cast<const char*>(nullptr), "", "/nonexistent-dir"})
    {
      EXPECT_EQ(plinth::opendir(dir), nullptr) << (dir ? dir : "null");
      EXPECT_TRUE(plinth::filelist(dir, "").empty());
    }
  EXPECT_EQ(plinth::readdir(nullptr), nullptr);
  EXPECT_EQ(plinth::closedir(nullptr), -1);
}

TEST(DirectoryListing, ListsEveryEntryOnceThenEnds)
{
  testkit::TempDir dir;
  dir.write("one", "");
  dir.write("two", "");
  plinth::DIR* listing = plinth::opendir(dir.path().c_str());
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  // The end of the listing is a null entry, and the further read below must give null again before
  // the listing is closed.
  while (plinth::dirent* entry = plinth::readdir(listing))
    {
      EXPECT_EQ(entry->d_ino, 0);
      names.emplace_back(entry->d_name);
    }
  EXPECT_EQ(plinth::readdir(listing), nullptr);
  EXPECT_EQ(plinth::closedir(listing), 0);
  EXPECT_EQ(sorted(names), (std::vector<std::string>{".", "..", "one", "two"}));
}
