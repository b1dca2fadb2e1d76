/*
 * String helpers for trimming, escaping, line reading, splitting, matching and conversion, with
 * ASCII-only case rules. Trimming and unescaping share one rule: a character is escaped when an
 * odd number of backslashes stands before it, which isEscaped tests and eraseTailBlank respects.
 * The property loader therefore splits and trims raw text first and unescapes it afterwards. The
 * functors gather their result in str, which for_each hands back with the functor.
 */
#include <plinth/StringUtil.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plinth
{
  namespace
  {
    bool isBlank(char c)
    {
      return c == ' ' || c == '\t';
    }

    // ASCII only, so that bytes 128-255 and the C locale never matter.
    char upper(char c)
    {
      return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    char lower(char c)
    {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  } // namespace

  void escape_functor::operator()(char c)
  {
    switch (c)
      {
      case '\t':
        str += "\\t";
        break;
      case '\n':
        str += "\\n";
        break;
      case '\f':
        str += "\\f";
        break;
      case '\r':
        str += "\\r";
        break;
      case '\\':
        str += "\\\\";
        break;
      default:
        str.push_back(c);
        break;
      }
  }

  // count is the length of the current run of backslashes. Each second one emits a single
  // backslash, so after an odd run the next character is the escaped one. Three backslashes and a
  // t give one backslash, then a tab. An unpaired backslash ending the text emits nothing.
  void unescape_functor::operator()(char c)
  {
    if (c == '\\')
      {
        ++count;
        if (count % 2 == 0)
          {
            str.push_back('\\');
          }
        return;
      }
    if (count > 0 && count % 2 == 1)
      {
        count = 0;
        switch (c)
          {
          case 't':
            str.push_back('\t');
            break;
          case 'n':
            str.push_back('\n');
            break;
          case 'f':
            str.push_back('\f');
            break;
          case 'r':
            str.push_back('\r');
            break;
          default:
            str.push_back(c);
            break; // quotes and the rest: themselves
          }
        return;
      }
    count = 0;
    str.push_back(c);
  }

  void unique_strvec::operator()(const std::string& s)
  {
    if (std::find(str.begin(), str.end(), s) == str.end())
      {
        str.push_back(s);
      }
  }

  void Toupper::operator()(char& c) const
  {
    c = upper(c);
  }

  void toUpper(std::string& str)
  {
    std::for_each(str.begin(), str.end(), Toupper());
  }

  void toLower(std::string& str)
  {
    for (char& c : str)
      {
        c = lower(c);
      }
  }

  std::string normalize(std::string& str)
  {
    eraseBothEndsBlank(str);
    toLower(str);
    return str;
  }

  void eraseBlank(std::string& str)
  {
    str.erase(std::remove_if(str.begin(), str.end(), isBlank), str.end());
  }

  void eraseHeadBlank(std::string& str)
  {
    std::size_t n = 0;
    while (n < str.size() && isBlank(str[n]))
      {
        ++n;
      }
    str.erase(0, n);
  }

  // Meant for text that is still escaped: a blank after an odd run of backslashes stays. With a
  // backslash and two blanks at the end, only the last blank goes.
  void eraseTailBlank(std::string& str)
  {
    while (!str.empty() && isBlank(str.back()) && !isEscaped(str, str.size() - 1))
      {
        str.pop_back();
      }
  }

  void eraseBothEndsBlank(std::string& str)
  {
    eraseHeadBlank(str);
    eraseTailBlank(str);
  }

  // Counts the backslashes directly before pos; an even run is made of escaped pairs and leaves
  // the character plain. pos may equal the size, which asks about the end of the text.
  bool isEscaped(const std::string& str, std::size_t pos)
  {
    if (pos > str.size())
      {
        return false;
      }
    std::size_t count = 0;
    while (pos > 0 && str[pos - 1] == '\\')
      {
        ++count;
        --pos;
      }
    return count % 2 == 1;
  }

  std::string escape(std::string str)
  {
    return std::for_each(str.begin(), str.end(), escape_functor()).str;
  }

  std::string unescape(std::string str)
  {
    return std::for_each(str.begin(), str.end(), unescape_functor()).str;
  }

  // Ends a line at LF, CR or CRLF and drops the ending. A result of 0 means an empty line or the
  // end of input, and only the stream's state tells them apart. A last line without an ending is
  // still delivered.
  int getlinePortable(std::istream& in, std::string& line)
  {
    line.clear();
    char c;
    while (in.get(c))
      {
        if (c == '\n')
          {
            break;
          }
        if (c == '\r')
          {
            if (in.peek() == '\n')
              {
                in.get(c);
              }
            break;
          }
        line.push_back(c);
      }
    return static_cast<int>(line.size());
  }

  unsigned int replaceString(std::string& str, std::string from, std::string to)
  {
    // An empty from would match at every position, and the loop would never end.
    if (from.empty())
      {
        return 0;
      }
    unsigned int count = 0;
    std::string::size_type pos = 0;
    while ((pos = str.find(from, pos)) != std::string::npos)
      {
        str.replace(pos, from.size(), to);
        // Steps over the inserted text so it is not searched again: replacing "a" with "aa" in
        // "aba" gives "aabaa" and a count of 2.
        pos += to.size();
        ++count;
      }
    return count;
  }

  std::vector<std::string> split(const std::string& input, const std::string& delimiter,
                                 bool ignore_empty)
  {
    std::vector<std::string> results;
    // Empty input gives no pieces even when empty ones are kept, whereas a trailing delimiter then
    // adds one: "a," gives "a" and "".
    if (input.empty())
      {
        return results;
      }
    auto add = [&](std::string piece) {
      eraseHeadBlank(piece);
      eraseTailBlank(piece);
      if (!piece.empty() || !ignore_empty)
        {
          results.push_back(std::move(piece));
        }
    };
    if (delimiter.empty())
      {
        // Nothing to split at: the whole input is the one piece.
        add(input);
        return results;
      }
    std::string::size_type begin = 0;
    std::string::size_type pos;
    while ((pos = input.find(delimiter, begin)) != std::string::npos)
      {
        add(input.substr(begin, pos - begin));
        begin = pos + delimiter.size();
      }
    add(input.substr(begin));
    return results;
  }

  bool toBool(std::string str, std::string yes, std::string no, bool default_value)
  {
    eraseBothEndsBlank(str);
    eraseBothEndsBlank(yes);
    eraseBothEndsBlank(no);
    toUpper(str);
    toUpper(yes);
    toUpper(no);
    if (str == yes)
      {
        return true;
      }
    if (str == no)
      {
        return false;
      }
    return default_value;
  }

  bool includes(const std::vector<std::string>& list, std::string value, bool ignore_case)
  {
    if (ignore_case)
      {
        toLower(value);
      }
    for (std::string item : list)
      {
        if (ignore_case)
          {
            toLower(item);
          }
        if (item == value)
          {
            return true;
          }
      }
    return false;
  }

  bool includes(const std::string& list, std::string value, bool ignore_case)
  {
    // Pieces come trimmed but value does not, so the list "a, b" holds "b" and not " b".
    return includes(split(list, ",", false), std::move(value), ignore_case);
  }

  bool isAbsolutePath(const std::string& str)
  {
    auto at = [&str](std::size_t i) { return i < str.size() ? str[i] : '\0'; };
    if (at(0) == '/')
      {
        return true;
      }
    char c = at(0);
    // A drive letter needs a backslash after the colon; "C:/x" is not absolute here.
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && at(1) == ':' && at(2) == '\\')
      {
        return true;
      }
    return at(0) == '\\' && at(1) == '\\';
  }

  bool isURL(const std::string& str)
  {
    if (str.empty())
      {
        return false;
      }
    std::string::size_type pos = str.find(':');
    // Only the first colon counts, and it needs text before it. pos + 1 never exceeds the size, so
    // compare cannot throw.
    return pos != std::string::npos && pos != 0 && str.compare(pos + 1, 2, "//") == 0;
  }

  std::vector<std::string> unique_sv(std::vector<std::string> sv)
  {
    return std::for_each(sv.begin(), sv.end(), unique_strvec()).str;
  }

  std::string flatten(std::vector<std::string> sv)
  {
    std::string str;
    for (std::size_t i = 0; i < sv.size(); ++i)
      {
        if (i != 0)
          {
            str += ", ";
          }
        str += sv[i];
      }
    return str;
  }

  // The caller owns the result: each string and the array itself come from new[] and need
  // delete[]. The closing null pointer marks the end, since the count is not returned.
  char** toArgv(const std::vector<std::string>& args)
  {
    char** argv = new char*[args.size() + 1];
    for (std::size_t i = 0; i < args.size(); ++i)
      {
        argv[i] = new char[args[i].size() + 1];
        std::memcpy(argv[i], args[i].c_str(), args[i].size() + 1);
      }
    argv[args.size()] = nullptr;
    return argv;
  }

  std::string sprintf(const char* fmt, ...)
  {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0)
      {
        return std::string();
      }
    // vsnprintf returns the length the full text would need, so it is capped at the 1023
    // characters the buffer holds; longer text is cut.
    return std::string(buf, std::min<std::size_t>(n, sizeof(buf) - 1));
  }

  std::wstring string2wstring(std::string str)
  {
    std::wstring wstr(str.size(), L'\0');
    for (std::size_t i = 0; i < str.size(); ++i)
      {
        // Sign extension to 16 bits, whatever the width of wchar_t.
        auto wide =
          static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(str[i])));
        // Byte 0xE9 becomes 0xFFE9; wstring2string keeps the low 8 bits and so gets 0xE9 back.
        wstr[i] = static_cast<wchar_t>(wide);
      }
    return wstr;
  }

  std::string wstring2string(std::wstring wstr)
  {
    std::string str(wstr.size(), '\0');
    for (std::size_t i = 0; i < wstr.size(); ++i)
      {
        str[i] = static_cast<char>(static_cast<unsigned char>(wstr[i] & 0xFF));
      }
    return str;
  }

  std::string indent(int index)
  {
    std::string space;
    // Starts at 1, so levels 0 and 1 both get no indent and level 3 gets four spaces.
    for (int i = 1; i < index; ++i)
      {
        space += "  ";
      }
    return space;
  }

  template <>
  bool stringTo<std::string>(std::string& val, const char* str)
  {
    // A null str leaves val as it was.
    if (str == nullptr)
      {
        return false;
      }
    val = str;
    return true;
  }
} // namespace plinth
