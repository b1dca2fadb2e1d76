#pragma once

// What a process holds in memory, read from /proc, for the tests that check
// that memory comes back.

#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace testkit
{
  //! The resident memory of a process (this one by default), in bytes; 0
  //! when it cannot be read.
  inline long long residentBytes(pid_t pid = 0)
  {
    std::ifstream statm(pid == 0 ? std::string("/proc/self/statm")
                                 : "/proc/" + std::to_string(pid) + "/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
  }
}
