/*
 * Tests the dynamic library wrapper against a real module on disk: opening, symbol lookup,
 * closing, copying and error texts. The helpers ask the loader itself whether the module is
 * mapped, so a handle that was not released is noticed. The checks for an unmapped module hold
 * only if no other handle to it is open in the process, which is why each test lets go of its own.
 */
#include <plinth/DynamicLib.h>

#include <dlfcn.h>

#include <memory>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace
{
  const char* const kModule = TEST_MODULE_PATH;
  const char* const kMissing = "/nonexistent-dir/Missing.so";

  // Whether the loader still has the file mapped (asks without loading).
  bool loaded(const char* path)
  {
    // RTLD_NOLOAD yields a handle only for a file that is already mapped. That handle counts as a
    // reference too, so it must be closed again or the probe itself would keep the module loaded.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
      {
        return false;
      }
    ::dlclose(handle);
    return true;
  }

  int callAnswer(plinth::DynamicLib& lib)
  {
    // The result -1 stands for a missing symbol and cannot be confused with the module's real
    // answer, 42.
    auto fn = reinterpret_cast<int (*)()>(lib.symbol("TestModuleAnswer"));
    return fn != nullptr ? fn() : -1;
  }

  // Forgets whatever loader error this thread still has pending.
  void clearErrors(plinth::DynamicLib& lib)
  {
    while (lib.error() != nullptr)
      {
      }
  }
}

TEST(DynamicLib, OpensResolvesAndClosesInEveryMode)
{
  for (int mode : {8, 0})
    {
      SCOPED_TRACE(mode);
      plinth::DynamicLib lib(1);
      // An object that holds nothing refuses to close and finds no symbol; the same is expected
      // again after the close below.
      EXPECT_EQ(lib.close(), -1);
      EXPECT_EQ(lib.symbol("TestModuleAnswer"), nullptr);

      // The streamed error() runs only if the assertion fails, so on success it takes no pending
      // text away.
      ASSERT_EQ(lib.open(kModule, mode, 1), 0) << lib.error();
      EXPECT_TRUE(loaded(kModule));
      EXPECT_EQ(callAnswer(lib), 42);
      auto twice = reinterpret_cast<int (*)(int)>(lib.symbol("TestModuleTwice"));
      ASSERT_NE(twice, nullptr);
      EXPECT_EQ(twice(21), 42);

      EXPECT_EQ(lib.close(), 0);
      EXPECT_FALSE(loaded(kModule));
      EXPECT_EQ(lib.close(), -1);
      EXPECT_EQ(lib.symbol("TestModuleAnswer"), nullptr);
    }
}

TEST(DynamicLib, DestructorReleasesTheLibrary)
{
  {
    plinth::DynamicLib lib(kModule, 8, 0);
    EXPECT_TRUE(loaded(kModule));
  }
  EXPECT_FALSE(loaded(kModule));
}

TEST(DynamicLib, ErrorTextIsHandedOutOnce)
{
  plinth::DynamicLib lib(1);
  // Earlier failures on this thread may have left a text behind, which would spoil the check for
  // none.
  clearErrors(lib);
  EXPECT_EQ(lib.error(), nullptr);

  ASSERT_EQ(lib.open(kModule, 8, 1), 0);
  EXPECT_EQ(lib.symbol("NoSuchSymbol"), nullptr);
  // The text is kept in a variable because asking again returns null.
  const char* text = lib.error();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("NoSuchSymbol"), std::string::npos) << text;
  EXPECT_EQ(lib.error(), nullptr);

  // A failed load keeps the library held before.
  EXPECT_EQ(lib.open(kMissing, 8, 1), -1);
  text = lib.error();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("Missing.so"), std::string::npos) << text;
  EXPECT_EQ(lib.error(), nullptr);
  EXPECT_EQ(callAnswer(lib), 42);

  // dlopen itself takes a null path to mean the main program, but the wrapper is expected to
  // refuse it, report an error and keep the module it holds.
  for (const char* bad : {static_cast<const char*>(nullptr), ""})
    {
      EXPECT_EQ(lib.open(bad, 8, 1), -1);
      EXPECT_NE(lib.error(), nullptr);
      EXPECT_EQ(callAnswer(lib), 42);
    }
}

TEST(DynamicLib, ErrorBelongsToTheFailingThread)
{
  plinth::DynamicLib lib(1);
  clearErrors(lib);
  bool failedThere = false;
  std::thread other([&failedThere] {
    plinth::DynamicLib there(1);
    failedThere = there.open(kMissing, 8, 1) == -1;
  });
  // The join comes before failedThere is read, so the two threads never touch it at the same time.
  other.join();
  EXPECT_TRUE(failedThere);
  EXPECT_EQ(lib.error(), nullptr);
}

TEST(DynamicLib, LoadingConstructorThrowsBadAllocForAMissingFile)
{
  EXPECT_THROW(plinth::DynamicLib(kMissing, 8, 1), std::bad_alloc);
}

TEST(DynamicLib, CopyHoldsAHandleOfItsOwn)
{
  plinth::DynamicLib empty(1);
  EXPECT_THROW(plinth::DynamicLib copy(empty), std::bad_alloc);

  auto source = std::make_unique<plinth::DynamicLib>(kModule, 8, 1);
  plinth::DynamicLib copy(*source);
  // Destroying the source closes its handle. The module stays mapped only because the copy has a
  // handle of its own.
  source.reset();
  EXPECT_TRUE(loaded(kModule));
  EXPECT_EQ(callAnswer(copy), 42);

  plinth::DynamicLib assigned(1);
  assigned = copy;
  EXPECT_EQ(copy.close(), 0);
  EXPECT_EQ(callAnswer(assigned), 42);

  // Assigning from an object that holds nothing throws and changes nothing.
  EXPECT_THROW(assigned = empty, std::bad_alloc);
  EXPECT_EQ(callAnswer(assigned), 42);
  // This is the last handle: source and copy are closed, and the failed assignment added none.
  EXPECT_EQ(assigned.close(), 0);
  EXPECT_FALSE(loaded(kModule));
}

TEST(DynamicLib, LibraryExportsForExternTest)
{
  plinth::DynamicLib lib(PLINTH_LIBRARY_PATH, 8, 1);
  auto fn = reinterpret_cast<int (*)()>(lib.symbol("ForExternTest"));
  ASSERT_NE(fn, nullptr);
  // The capture must begin before the call, since the function's printed line is part of what is
  // checked.
  testing::internal::CaptureStdout();
  int result = fn();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ForExternTest\n");
  EXPECT_EQ(result, -559038737);
}
