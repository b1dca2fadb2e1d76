/*
 * Pins down the free functions of plinth/StringUtil.h, from trimming, escaping and line reading to
 * splitting, argv building and number conversion. Many tests run a local table of cases through
 * one or more functions and name the failing row in the message. Where a table covers functions
 * that edit their argument, the input is copied again before each call. No test depends on
 * another.
 */
#include <plinth/StringUtil.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
  using Strings = std::vector<std::string>;

  TEST(StringUtil, CaseConversionTouchesAsciiLettersOnly)
  {
    // In Latin-1 the last two bytes are a lower and an upper case letter. Both must come through
    // unchanged.
    std::string s = "aZ09_\xe9\xc9";
    plinth::toUpper(s);
    EXPECT_EQ("AZ09_\xe9\xc9", s);
    plinth::toLower(s);
    EXPECT_EQ("az09_\xe9\xc9", s);

    std::string n = " \tMiXed Case\t ";
    // normalize() edits its argument and returns the result as well, so both are checked.
    EXPECT_EQ("mixed case", plinth::normalize(n));
    EXPECT_EQ("mixed case", n);
  }

  TEST(StringUtil, BlankTrimming)
  {
    struct Case
    {
      std::string in, head, tail, both, all;
    };
    // Tail trimming looks at the backslashes before the blank. One escapes the blank, so it stays;
    // two are an escaped backslash, so the blank goes. eraseBlank() pays no heed to escapes and
    // drops the blank in either case.
    const Case cases[] = {
      {" \t a b \t ", "a b \t ", " \t a b", "a b", "ab"},
      {" \t ", "", "", "", ""},
      {"", "", "", "", ""},
      // An escaped trailing blank stays with its backslash.
      {"a\\ ", "a\\ ", "a\\ ", "a\\ ", "a\\"},
      {"a\\\\ ", "a\\\\ ", "a\\\\", "a\\\\", "a\\\\"},
      {"a\tb c", "a\tb c", "a\tb c", "a\tb c", "abc"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE("input: [" + c.in + "]");
        std::string s = c.in;
        plinth::eraseHeadBlank(s);
        EXPECT_EQ(c.head, s);
        s = c.in;
        plinth::eraseTailBlank(s);
        EXPECT_EQ(c.tail, s);
        s = c.in;
        plinth::eraseBothEndsBlank(s);
        EXPECT_EQ(c.both, s);
        s = c.in;
        plinth::eraseBlank(s);
        EXPECT_EQ(c.all, s);
      }
  }

  TEST(StringUtil, IsEscapedCountsBackslashesBeforeThePosition)
  {
    struct Case
    {
      std::string text;
      std::size_t pos;
      bool escaped;
    };
    // An odd run of backslashes directly before the position means escaped: three do, two do not.
    // In the "b" row another character stands between the backslash and the colon, so the run is
    // empty.
    const Case cases[] = {
      {"\\:", 0, false},    {"\\:", 1, true},    {"\\\\:", 2, false},
      {"\\\\\\:", 3, true}, {"a\\b:", 3, false}, {"ab", 1, false},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(c.escaped, plinth::isEscaped(c.text, c.pos)) << c.text << " at " << c.pos;
      }
  }

  TEST(StringUtil, EscapeAndUnescape)
  {
    // Only the control characters and the backslash gain an escape here. Blanks, quotes and
    // separators pass through unchanged.
    const std::string raw = "a\tb\nc\fd\re\\f :=#\"'.";
    const std::string escaped = "a\\tb\\nc\\fd\\re\\\\f :=#\"'.";
    EXPECT_EQ(escaped, plinth::escape(raw));
    EXPECT_EQ(raw, plinth::unescape(escaped));

    struct Case
    {
      std::string in, out;
    };
    // unescape() takes more than escape() writes: before a character with no special meaning the
    // backslash is just dropped, and so is a lone one at the end. Pairs are read from the left, so
    // two backslashes and an "n" give a backslash and "n", not a line end.
    const Case cases[] = {
      {"\\:", ":"},        {"\\\"", "\""},   {"\\'", "'"},       {"abc\\", "abc"},
      {"\\\\\\n", "\\\n"}, {"\\\\n", "\\n"}, {"\\x\\ y", "x y"}, {"", ""},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(c.out, plinth::unescape(c.in)) << c.in;
      }
  }

  TEST(StringUtil, GetlinePortableReadsEveryLineEnd)
  {
    std::istringstream in("a\r\nb\rc\n\nd\re");
    Strings lines;
    std::string line;
    for (;;)
      {
        int n = plinth::getlinePortable(in, line);
        EXPECT_EQ(static_cast<int>(line.size()), n);
        // A length of 0 can be an empty line or the end of input, so eof() has to be asked too.
        // The last line "e" meets the end of input as well, but it is not empty and must be kept.
        if (in.eof() && line.empty())
          {
            break;
          }
        lines.push_back(line);
      }
    EXPECT_EQ((Strings{"a", "b", "c", "", "d", "e"}), lines);
    EXPECT_EQ(0, plinth::getlinePortable(in, line));
    EXPECT_TRUE(line.empty());
  }

  TEST(StringUtil, GetlinePortableEndsOnALoneCarriageReturnAtTheEnd)
  {
    // After a carriage return the reader has to see whether a line feed follows, and here the
    // input ends instead. That must give neither an extra line nor an endless read.
    std::istringstream in("a,\rb,\r");
    std::string line;
    plinth::getlinePortable(in, line);
    EXPECT_EQ("a,", line);
    plinth::getlinePortable(in, line);
    EXPECT_EQ("b,", line);
    EXPECT_EQ(0, plinth::getlinePortable(in, line));
    EXPECT_TRUE(in.eof());
  }

  TEST(StringUtil, ReplaceString)
  {
    struct Case
    {
      std::string text, from, to, out;
      unsigned int count;
    };
    // Replaced text is not searched again: "aaa" with "a" to "aa" stops after 3 replacements at
    // six letters. An empty search string matches nothing.
    const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa", 3}, {"a.b.c", ".", "::", "a::b::c", 2},
      {"abc", "abcd", "x", "abc", 0},  {"abc", "", "x", "abc", 0},
      {"abab", "ab", "", "", 2},
    };
    for (const Case& c : cases)
      {
        std::string s = c.text;
        EXPECT_EQ(c.count, plinth::replaceString(s, c.from, c.to)) << c.text;
        EXPECT_EQ(c.out, s);
      }
  }

  TEST(StringUtil, Split)
  {
    struct Case
    {
      std::string in, delim;
      bool ignore_empty;
      Strings out;
    };
    // Pieces are trimmed before the test for emptiness, so the middle of "a, ,b" counts as empty
    // and goes when ignore_empty is set. A delimiter at either end yields an empty piece, yet
    // empty input yields no pieces at all. A backslash does not protect a delimiter, and an empty
    // delimiter leaves the text in one piece.
    const Case cases[] = {
      {"", ",", false, {}},
      {"a, ,b", ",", false, {"a", "", "b"}},
      {"a, ,b", ",", true, {"a", "b"}},
      {"a,b,", ",", false, {"a", "b", ""}},
      {",a", ",", false, {"", "a"}},
      {" a \t::\tb ", "::", false, {"a", "b"}},
      {"a:b", "::", false, {"a:b"}},
      {"a\\,b", ",", false, {"a\\", "b"}},
      {" a ", "", false, {"a"}},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(c.out, plinth::split(c.in, c.delim, c.ignore_empty))
          << "[" << c.in << "] by [" << c.delim << "]";
      }
  }

  TEST(StringUtil, ToBoolComparesTheWholeWord)
  {
    struct Case
    {
      std::string text, yes, no;
      bool def, out;
    };
    // Blanks around the text and letter case do not matter, but the rest must match in full. Text
    // that is neither word gives the default, which is why the two "NOT_YES" rows differ in
    // result.
    const Case cases[] = {
      {"YES", "YES", "NO", false, true},
      {"yes", "YES", "NO", false, true},
      {" Yes\t", "YES", "NO", false, true},
      {"no", "YES", "NO", true, false},
      {"NOT_YES", "YES", "NO", false, false},
      {"NOT_YES", "YES", "NO", true, true},
      {"none", "YES", "NO", true, true},
      {"", "YES", "NO", true, true},
      {"", "YES", "NO", false, false},
      {"off", "YES", "NO", false, false},
      {"disable", "enable", "disable", true, false},
      {"Enable", "enable", "disable", false, true},
      {"enabled", "enable", "disable", false, false},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(c.out, plinth::toBool(c.text, c.yes, c.no, c.def))
          << "[" << c.text << "] yes=" << c.yes << " no=" << c.no << " default=" << c.def;
      }
  }

  TEST(StringUtil, Includes)
  {
    // The text is split at commas and whole items are compared, so "ab" does not count as "a".
    // Case is ignored unless the last argument is false.
    EXPECT_TRUE(plinth::includes(std::string("a, B"), "b"));
    EXPECT_FALSE(plinth::includes(std::string("a, B"), "b", false));
    EXPECT_TRUE(plinth::includes(std::string("a, B"), "B", false));
    EXPECT_FALSE(plinth::includes(std::string("ab, c"), "a"));
    EXPECT_TRUE(plinth::includes(Strings{"x", "Y"}, "y"));
    // An empty list holds nothing, not even the empty string.
    EXPECT_FALSE(plinth::includes(Strings{}, ""));
  }

  TEST(StringUtil, PathAndUrlTests)
  {
    struct Case
    {
      std::string text;
      bool absolute, url;
    };
    const Case cases[] = {
      {"/usr/lib", true, false}, {"C:\\dir", true, false},         {"C:/dir", false, false},
      {"C:", false, false},      {"\\\\host\\share", true, false}, {"\\x", false, false},
      {"", false, false},        {"rel/path", false, false},       {"http://host", false, true},
      {"x://", false, true},     {"://host", false, false},        {"file:/x", false, false},
      {"a:b://c", false, false},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(c.absolute, plinth::isAbsolutePath(c.text)) << c.text;
        EXPECT_EQ(c.url, plinth::isURL(c.text)) << c.text;
      }
  }

  TEST(StringUtil, UniqueAndFlatten)
  {
    // The first of equal items keeps its place, and case counts, so "a" and "A" both stay.
    EXPECT_EQ((Strings{"b", "a", "A", ""}), plinth::unique_sv({"b", "a", "b", "A", "", "a", ""}));
    EXPECT_EQ("a, b, c", plinth::flatten({"a", "b", "c"}));
    EXPECT_EQ("a", plinth::flatten({"a"}));
    EXPECT_EQ("", plinth::flatten({}));
  }

  TEST(StringUtil, ToArgvCopiesEveryElement)
  {
    for (const Strings& args : {Strings{}, Strings{"prog", "", "-o x"}})
      {
        // The caller owns the result: each string and then the array itself must be freed with
        // delete[]. The array has one slot more than args, holding the null that ends it, even for
        // an empty list.
        char** argv = plinth::toArgv(args);
        for (std::size_t i = 0; i < args.size(); ++i)
          {
            EXPECT_EQ(args[i], argv[i]);
            // This compares addresses, where the line above compares contents: the strings must be
            // copies.
            EXPECT_NE(args[i].c_str(), argv[i]);
            delete[] argv[i];
          }
        EXPECT_EQ(nullptr, argv[args.size()]);
        delete[] argv;
      }
  }

  TEST(StringUtil, SprintfKeepsAtMost1023Characters)
  {
    EXPECT_EQ("x=42 y=ab", plinth::sprintf("x=%d y=%s", 42, "ab"));
    for (int len : {1022, 1023, 1024, 5000})
      {
        // Pads 7 with zeros to len characters, so the 7 comes last. At 1024 the cut after 1023
        // characters removes it, and the text ends in '0'.
        std::string out = plinth::sprintf("%0*d", len, 7);
        ASSERT_EQ(static_cast<std::size_t>(std::min(len, 1023)), out.size()) << len;
        EXPECT_EQ(std::string(out.size() - 1, '0'), out.substr(0, out.size() - 1));
        EXPECT_EQ(len <= 1023 ? '7' : '0', out.back());
      }
  }

  TEST(StringUtil, WideConversionSignExtendsAndRoundTrips)
  {
    // The byte 0x80 is -128 as a signed char. Sign-extended and held to 16 bits, it becomes
    // 0xFF80, which is 65408; in the same way 0xe9 becomes 65513.
    const std::string bytes = "a\x7f\x80\xe9\xff";
    std::wstring wide = plinth::string2wstring(bytes);
    ASSERT_EQ(bytes.size(), wide.size());
    EXPECT_EQ(97, static_cast<long>(wide[0]));
    EXPECT_EQ(127, static_cast<long>(wide[1]));
    EXPECT_EQ(65408, static_cast<long>(wide[2]));
    EXPECT_EQ(65513, static_cast<long>(wide[3]));
    EXPECT_EQ(65535, static_cast<long>(wide[4]));
    EXPECT_EQ(bytes, plinth::wstring2string(wide));
    // The way back keeps only the low byte, so 0x1234 turns into 0x34.
    EXPECT_EQ(std::string("\x34", 1), plinth::wstring2string(L"\x1234"));
  }

  TEST(StringUtil, StringToAndOtos)
  {
    int i = -1;
    // Leading blanks are skipped and reading stops at the first character that does not fit, so
    // "12abc" succeeds with 12.
    EXPECT_TRUE(plinth::stringTo(i, "12abc"));
    EXPECT_EQ(12, i);
    EXPECT_TRUE(plinth::stringTo(i, "  -7"));
    EXPECT_EQ(-7, i);
    for (const char* bad : {"abc", "", "   "})
      {
        EXPECT_FALSE(plinth::stringTo(i, bad)) << "[" << bad << "]";
      }
    // Sets a known value again, since the loop above does not check what a failed text leaves in
    // i. A null pointer must leave the target untouched.
    i = 5;
    EXPECT_FALSE(plinth::stringTo(i, nullptr));
    EXPECT_EQ(5, i);

    double d = 0;
    EXPECT_TRUE(plinth::stringTo(d, "2.5e3"));
    EXPECT_DOUBLE_EQ(2500.0, d);
    unsigned short us = 0;
    EXPECT_TRUE(plinth::stringTo(us, "65535"));
    EXPECT_EQ(65535, us);
    unsigned long long ull = 0;
    EXPECT_TRUE(plinth::stringTo(ull, "18446744073709551615"));
    EXPECT_EQ(18446744073709551615ULL, ull);

    std::string s = "old";
    // A string target takes the whole text, blanks included, and does not stop at the first word.
    EXPECT_TRUE(plinth::stringTo(s, " two words "));
    EXPECT_EQ(" two words ", s);
    EXPECT_FALSE(plinth::stringTo(s, nullptr));
    EXPECT_EQ(" two words ", s);

    EXPECT_EQ("-42", plinth::otos(-42));
    EXPECT_EQ("18446744073709551615", plinth::otos(18446744073709551615ULL));
  }
} // namespace
