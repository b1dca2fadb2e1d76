#ifndef VELA_REMOTEBOUNDS_H
#define VELA_REMOTEBOUNDS_H

// Sizes that text from a remote caller may not exceed: a creation request,
// and a key or value given to set_configuration. They keep a caller from
// making the manager spend unbounded time or memory on one request: the
// configuration tree searches its children one by one and builds the full
// name of every node along a key, so the cost grows with the square of the
// number of keys and of the depth of a key.

#include <cstddef>
#include <string>

namespace RTC
{
  namespace remote_bounds
  {
    //! The longest creation request, key or value, in bytes (64 KiB).
    constexpr std::size_t kMaxText = 65536;
    //! The most dot-separated parts of one key.
    constexpr std::size_t kMaxKeyParts = 64;
    //! The most key=value parameters of one creation request.
    constexpr std::size_t kMaxParameters = 1024;

    //! Whether a key has at most kMaxKeyParts dot-separated parts.
    inline bool keyDepthWithinBound(const std::string& key)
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
