#ifndef VELA_REMOTEBOUNDS_H
#define VELA_REMOTEBOUNDS_H

// Sizes that text from a remote caller may not exceed: a creation request,
// a key or value given to set_configuration, and the name-value lists of
// configuration sets and connector profiles. They keep a caller from
// making a process spend unbounded time or memory on one request: every
// entry becomes part of a property tree, one node per dot-separated part,
// and is kept as long as the set or the connection it belongs to.

#include <cstddef>
#include <string_view>

namespace RTC
{
  namespace remote_bounds
  {
    //! The longest creation request, key or value, in bytes (64 KiB).
    constexpr std::size_t kMaxText = 65536;
    //! The most dot-separated parts of one key.
    constexpr std::size_t kMaxKeyParts = 64;
    //! The most key=value parameters of one creation request, and the most
    //! entries of a name-value list from a remote caller.
    constexpr std::size_t kMaxParameters = 1024;

    //! Whether a key has at most kMaxKeyParts dot-separated parts.
    inline bool keyDepthWithinBound(std::string_view key)
    {
      std::size_t parts = 1;
      for (const char c : key)
        {
          if (c == '.' && ++parts > kMaxKeyParts)
            {
              return false;
            }
        }
      return true;
    }
  }
}

#endif
