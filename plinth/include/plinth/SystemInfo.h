#ifndef PLINTH_SYSTEMINFO_H
#define PLINTH_SYSTEMINFO_H

#include <cstring>

#include <sys/utsname.h>
#include <unistd.h>

namespace plinth
{
  // Facts about the operating system, the computer and the processor; each
  // field holds at most 64 characters and a terminator.
  struct utsname
  {
    char sysname[65];  // kernel name, as "Linux"
    char nodename[65]; // host name
    char release[65];  // kernel release, as "6.1.0-18-amd64"
    char version[65];  // kernel build, as "#1 SMP PREEMPT_DYNAMIC ..."
    char machine[65];  // processor architecture, as "x86_64"
  };

  namespace detail
  {
    // Copies text into a field, cut to what fits, always terminated.
    inline void copyField(char (&field)[65], const char* text)
    {
      const std::size_t length = ::strnlen(text, sizeof field - 1);
      std::memcpy(field, text, length);
      field[length] = '\0';
    }
  }

  // Fills name from the system; 0, or -1 when a query failed (the other
  // fields are still filled; a failed query leaves its fields empty). A
  // null record gives 0.
  inline int uname(utsname* name)
  {
    if (name == nullptr)
      {
        return 0;
      }
    int result = 0;
    struct ::utsname sys;
    if (::uname(&sys) == 0)
      {
        detail::copyField(name->sysname, sys.sysname);
        detail::copyField(name->release, sys.release);
        detail::copyField(name->version, sys.version);
        detail::copyField(name->machine, sys.machine);
      }
    else
      {
        detail::copyField(name->sysname, "");
        detail::copyField(name->release, "");
        detail::copyField(name->version, "");
        detail::copyField(name->machine, "");
        result = -1;
      }
    char host[256];
    if (::gethostname(host, sizeof host) == 0)
      {
        host[sizeof host - 1] = '\0';
        detail::copyField(name->nodename, host);
      }
    else
      {
        detail::copyField(name->nodename, "");
        result = -1;
      }
    return result;
  }
}

#endif
