// A loadable module for the dynamic-library tests: plain C entry points, no
// C++ statics, so the loader can really unmap it when the last handle goes.

#define TEST_MODULE_API extern "C" __attribute__((visibility("default")))

TEST_MODULE_API int TestModuleAnswer()
{
  return 42;
}

TEST_MODULE_API int TestModuleTwice(int value)
{
  return 2 * value;
}
