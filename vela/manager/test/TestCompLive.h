#ifndef VELA_MANAGER_TEST_TESTCOMPLIVE_H
#define VELA_MANAGER_TEST_TESTCOMPLIVE_H

// How many TestComp instances are alive, as the test module
// (modules/TestComp.cpp) counts them.

#include <string>

#include <dlfcn.h>

namespace testcomp
{
  //! The count of the module mapped from path; -1 when the process has no
  //! such module mapped or it does not count.
  inline int live(const std::string& path)
  {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
      {
        return -1;
      }
    int n = -1;
    if (void* sym = ::dlsym(handle, "TestCompLive"))
      {
        n = reinterpret_cast<int (*)()>(sym)();
      }
    ::dlclose(handle);
    return n;
  }
}

#endif
