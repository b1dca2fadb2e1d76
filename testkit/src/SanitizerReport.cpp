/*
 * Finds the earliest sanitizer message in an output text and returns the whole line that holds it,
 * or "" when there is none.
 */
#include <testkit/SanitizerReport.h>

#include <algorithm>

namespace testkit
{
  std::string sanitizerReport(const std::string& output)
  {
    static const char* const kMarkers[] = {
      "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
      "ERROR: ThreadSanitizer",  "runtime error:",
    };
    std::string::size_type first = std::string::npos;
    for (const char* marker : kMarkers)
      {
        // npos is the largest value of its type, so a marker that is not found never wins the
        // minimum.
        first = std::min(first, output.find(marker));
      }
    if (first == std::string::npos)
      {
        return "";
      }
    const std::string::size_type begin = output.rfind('\n', first);
    // The marker may stand in mid-line, as after "==12==", so the line start is searched
    // backwards; with no newline before it, the line starts at 0.
    const std::string::size_type from = begin == std::string::npos ? 0 : begin + 1;
    const std::string::size_type end = output.find('\n', first);
    return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
}
