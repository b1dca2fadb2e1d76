#ifndef TESTKIT_THREADS_H
#define TESTKIT_THREADS_H

#include <dirent.h>

namespace testkit
{
  // The number of threads of this process now: a test that ends threads
  // waits (testkit/WaitFor.h) until the count is back where it was.
  inline int threadCount()
  {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task"))
      {
        while (dirent* entry = ::readdir(dir))
          {
            count += entry->d_name[0] != '.' ? 1 : 0;
          }
        ::closedir(dir);
      }
    return count;
  }
}

#endif
