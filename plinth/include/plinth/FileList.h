#ifndef PLINTH_FILELIST_H
#define PLINTH_FILELIST_H

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>

namespace plinth
{
  // One entry of a directory listing.
  struct dirent
  {
    int d_ino;        // never set; stays 0
    char d_name[260]; // file name, terminated
  };

  // One open directory listing; belongs to one thread.
  struct DIR
  {
    ::DIR* handle; // the system's listing
    int has_more;  // 0 once the end was reached
    dirent entry;  // what readdir returned last
  };

  // Opens a listing of a directory; null for a null or empty name and for
  // a directory that cannot be opened.
  inline DIR* opendir(const char* name)
  {
    if (name == nullptr || *name == '\0')
      {
        return nullptr;
      }
    DIR* dir = new (std::nothrow) DIR{};
    if (dir == nullptr)
      {
        return nullptr;
      }
    dir->handle = ::opendir(name);
    if (dir->handle == nullptr)
      {
        delete dir;
        return nullptr;
      }
    dir->has_more = 1;
    return dir;
  }

  // The next entry ("." and ".." and subdirectories included, in the
  // system's order), held inside dir; null at the end and for null.
  inline dirent* readdir(DIR* dir)
  {
    if (dir == nullptr || dir->handle == nullptr || dir->has_more == 0)
      {
        return nullptr;
      }
    const struct ::dirent* sys = ::readdir(dir->handle);
    if (sys == nullptr)
      {
        dir->has_more = 0;
        return nullptr;
      }
    const std::size_t length = ::strnlen(sys->d_name, sizeof dir->entry.d_name - 1);
    std::memcpy(dir->entry.d_name, sys->d_name, length);
    dir->entry.d_name[length] = '\0';
    return &dir->entry;
  }

  // Closes a listing; 0, or -1 for null.
  inline int closedir(DIR* dir)
  {
    if (dir == nullptr)
      {
        return -1;
      }
    if (dir->handle != nullptr)
      {
        ::closedir(dir->handle);
      }
    delete dir;
    return 0;
  }

  // The last part of a slash-separated path (a backslash is an ordinary
  // character): "a/b" and "a/b/" give "b", "/" gives "/", "" gives "".
  // Only the first 1024 characters of the path are looked at. Null gives
  // "".
  inline std::string basename(const char* path)
  {
    if (path == nullptr)
      {
        return std::string();
      }
    std::string text(path, ::strnlen(path, 1024));
    for (;;)
      {
        std::string::size_type slash = text.rfind('/');
        if (slash == std::string::npos)
          {
            return text;
          }
        if (slash == 0)
          {
            return text.size() > 1 ? text.substr(1) : text;
          }
        if (slash + 1 < text.size())
          {
            return text.substr(slash + 1);
          }
        text.erase(slash); // a trailing slash: look at what is before it
      }
  }

  namespace detail
  {
    // Matches a file name against a pattern, case-sensitively: '*' stands
    // for any run of characters (none included), '+' for a run of at least
    // one; every other character stands for itself. When a later part
    // fails, the last wildcard takes one more character and the match is
    // tried again, so "*.so" takes "a.b.so".
    inline bool matchFileName(const char* name, const char* pattern)
    {
      const char* n = name;
      const char* p = pattern;
      const char* resumePattern = nullptr; // after the last wildcard run
      const char* resumeName = nullptr;    // where that run stopped taking
      while (*n != '\0')
        {
          if (*p == '*' || *p == '+')
            {
              std::size_t least = 0;
              for (; *p == '*' || *p == '+'; ++p)
                {
                  least += *p == '+' ? 1 : 0;
                }
              for (; least > 0; --least, ++n)
                {
                  if (*n == '\0')
                    {
                      return false;
                    }
                }
              resumePattern = p;
              resumeName = n;
              continue;
            }
          if (*p != '\0' && *p == *n)
            {
              ++p;
              ++n;
              continue;
            }
          if (resumePattern == nullptr)
            {
              return false;
            }
          p = resumePattern;
          n = ++resumeName;
        }
      while (*p == '*')
        {
          ++p;
        }
      return *p == '\0';
    }
  }

  // The names in a directory that match pattern ('*' any run, '+' a run of
  // at least one character), in the listing's order; an empty pattern
  // takes every name, "." and ".." included. A null or unreadable
  // directory gives an empty list.
  inline std::vector<std::string> filelist(const char* path, const char* glob_str)
  {
    std::vector<std::string> names;
    DIR* dir = opendir(path);
    if (dir == nullptr)
      {
        return names;
      }
    const char* pattern = glob_str != nullptr ? glob_str : "";
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
      {
        if (*pattern == '\0' || detail::matchFileName(entry->d_name, pattern))
          {
            names.emplace_back(entry->d_name);
          }
      }
    closedir(dir);
    return names;
  }
}

#endif
