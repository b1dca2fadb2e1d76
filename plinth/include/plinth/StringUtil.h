#ifndef PLINTH_STRINGUTIL_H
#define PLINTH_STRINGUTIL_H

// Text helpers used throughout the framework: case conversion, blank
// trimming, backslash escapes, list splitting and joining, switch words,
// path and URL tests, number conversion and portable line reading.
//
// Texts are byte strings without an encoding. A blank is a space or a tab;
// letters are the ASCII letters only, bytes 128-255 are never changed.

#include <plinth/Export.h>

#include <cstddef>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace plinth
{
  // Collects the escaped form of the characters it is called with.
  struct PLINTH_API escape_functor
  {
    void operator()(char c);
    std::string str;
  };

  // Collects the unescaped form of the characters it is called with; count
  // is the number of backslashes seen in a row.
  struct PLINTH_API unescape_functor
  {
    void operator()(char c);
    std::string str;
    int count{0};
  };

  // Collects the texts it is called with, each distinct text once.
  struct PLINTH_API unique_strvec
  {
    void operator()(const std::string& s);
    std::vector<std::string> str;
  };

  // Upper-cases one ASCII letter in place.
  struct PLINTH_API Toupper
  {
    void operator()(char& c) const;
  };

  PLINTH_API void toUpper(std::string& str);
  PLINTH_API void toLower(std::string& str);

  // Trims both ends, lower-cases, and returns a copy of the result.
  PLINTH_API std::string normalize(std::string& str);

  // Removes every blank anywhere in the text.
  PLINTH_API void eraseBlank(std::string& str);
  PLINTH_API void eraseHeadBlank(std::string& str);
  // Stops at a blank that a backslash escapes; that blank stays.
  PLINTH_API void eraseTailBlank(std::string& str);
  PLINTH_API void eraseBothEndsBlank(std::string& str);

  // Whether an odd number of backslashes stands right before pos.
  PLINTH_API bool isEscaped(const std::string& str, std::size_t pos);

  // Tab, line feed, form feed, carriage return and backslash become
  // backslash sequences; unescape undoes that and also drops the backslash
  // before any other character.
  PLINTH_API std::string escape(std::string str);
  PLINTH_API std::string unescape(std::string str);

  // Reads one line ended by LF, CRLF, a lone CR or the end of input into
  // line and returns its length.
  PLINTH_API int getlinePortable(std::istream& in, std::string& line);

  // Replaces every occurrence of from and returns how many there were.
  // The search goes on after the inserted text; an empty from replaces
  // nothing.
  PLINTH_API unsigned int replaceString(std::string& str, std::string from, std::string to);

  // The trimmed pieces between occurrences of the delimiter text.
  PLINTH_API std::vector<std::string> split(const std::string& input, const std::string& delimiter,
                                            bool ignore_empty = false);

  // True when the trimmed text is the yes-word, false when it is the
  // no-word, default_value otherwise; case does not matter.
  PLINTH_API bool toBool(std::string str, std::string yes, std::string no, bool default_value);

  // Whether an element equals value (both lower-cased when ignore_case).
  PLINTH_API bool includes(const std::vector<std::string>& list, std::string value,
                           bool ignore_case = true);
  // The same on a comma-separated list.
  PLINTH_API bool includes(const std::string& list, std::string value, bool ignore_case = true);

  // "/x", "C:\x" and "\\x" are absolute.
  PLINTH_API bool isAbsolutePath(const std::string& str);
  // A scheme of one character or more, ":" and "//".
  PLINTH_API bool isURL(const std::string& str);

  // Each distinct text once, at the place of its first occurrence.
  PLINTH_API std::vector<std::string> unique_sv(std::vector<std::string> sv);
  // The elements joined with ", ".
  PLINTH_API std::string flatten(std::vector<std::string> sv);

  // A new NULL-terminated copy of the list; the caller frees each entry
  // and the array with delete[].
  PLINTH_API char** toArgv(const std::vector<std::string>& args);

  // printf-style formatting; the result holds at most 1023 characters.
  PLINTH_API std::string sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

  // No code-page conversion: a byte is widened as a signed 8-bit number
  // to 16 bits (bytes 128-255 become 0xFF80-0xFFFF), and narrowing keeps
  // the low 8 bits, so a text survives the round trip.
  PLINTH_API std::wstring string2wstring(std::string str);
  PLINTH_API std::string wstring2string(std::wstring wstr);

  // Indentation of depth index in the property outline: two blanks per
  // level below the first.
  PLINTH_API std::string indent(int index);

  // Reads a T from the text with the stream's formatted input; trailing
  // text is ignored. False for a null text or when nothing can be read.
  template <typename To>
  bool stringTo(To& val, const char* str)
  {
    if (str == nullptr)
      {
        return false;
      }
    std::stringstream s;
    if ((s << str).fail())
      {
        return false;
      }
    if ((s >> val).fail())
      {
        return false;
      }
    return true;
  }

  // The whole text, blanks included.
  template <>
  PLINTH_API bool stringTo<std::string>(std::string& val, const char* str);

  // The value written with the stream's default formatting.
  template <typename T>
  std::string otos(T n)
  {
    std::stringstream out;
    out << n;
    return out.str();
  }
} // namespace plinth

#endif
