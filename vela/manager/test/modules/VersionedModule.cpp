// A module whose init function exists only under a version that is not
// the default ("mm_versionedInit@VERS_1"): the loader's plain lookup does
// not find it, so a remote load must refuse the module before opening it.
// Its constructor leaves a mark in the environment when it runs.

#include <cstdlib>

namespace
{
  __attribute__((constructor)) void markOpened()
  {
    ::setenv("VELA_TEST_VERSIONED_OPENED", "1", 1);
  }
}

extern "C" __attribute__((visibility("default"))) void mm_versioned_impl(void*)
{
}

__asm__(".symver mm_versioned_impl, mm_versionedInit@VERS_1");
