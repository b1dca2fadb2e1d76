// A sanitizer report in a child's output fails the test that started the
// child, even when the child exits with status 0: the scan of an output
// text, and a child that reports.

#include <testkit/ChildProcess.h>
#include <testkit/SanitizerReport.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{
  // Set when this program runs again as the faulty child.
  const char* const kRoleVariable = "TESTKIT_SANITIZER_CHILD";

  TEST(SanitizerReport, FindsTheFirstReportLine)
  {
    struct Case
    {
      const char* output;
      const char* report;
    };
    const Case cases[] = {
      {"", ""},
      {"ready\nall is well\n", ""},
      // Text that only resembles a report.
      {"AddressSanitizer was not used\nruntime error\nThreadSanitizer\n", ""},
      {"a\n==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1\nstack\n",
       "==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1"},
      {"==7==ERROR: LeakSanitizer: detected memory leaks",
       "==7==ERROR: LeakSanitizer: detected memory leaks"},
      {"x\nWARNING: ThreadSanitizer: data race (pid=3)\n",
       "WARNING: ThreadSanitizer: data race (pid=3)"},
      {"f.cpp:3:5: runtime error: signed integer overflow\n",
       "f.cpp:3:5: runtime error: signed integer overflow"},
      // The earliest of two.
      {"WARNING: ThreadSanitizer: race\nERROR: AddressSanitizer: x\n",
       "WARNING: ThreadSanitizer: race"},
    };
    for (const Case& c : cases)
      {
        EXPECT_EQ(testkit::sanitizerReport(c.output), c.report) << c.output;
      }
  }

  // This program as a child that does a heap overflow: under the address
  // sanitizer the report is real; without it the child writes what the
  // sanitizer would, so that the check is exercised in every build.
  void runFaultyChild()
  {
    testkit::ChildProcess child({testkit::selfExe()}, {std::string(kRoleVariable) + "=1"});
    EXPECT_TRUE(child.wait().has_value());
  }

  TEST(SanitizerReport, AChildThatReportsFailsTheTest)
  {
    EXPECT_NONFATAL_FAILURE(runFaultyChild(), "reported a sanitizer fault");
  }

  TEST(SanitizerReport, AQuietChildPassesUnnoticed)
  {
    testkit::ChildProcess child({"sh", "-c", "echo all is well"});
    EXPECT_TRUE(child.exitsCleanly());
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define TESTKIT_REAL_ASAN 1
#endif

// Runs before GoogleTest's main when this program is the faulty child.
namespace
{
  [[maybe_unused]] const bool faultyChild = [] {
    if (std::getenv(kRoleVariable) == nullptr)
      {
        return false;
      }
#ifdef TESTKIT_REAL_ASAN
    char* volatile buffer = static_cast<char*>(std::malloc(8));
    buffer[8] = 'x';
    std::free(buffer);
#else
    std::fprintf(stderr, "==1==ERROR: AddressSanitizer: heap-buffer-overflow (as reported)\n");
#endif
    // A sanitizer that goes on after its report would end here, with
    // status 0.
    std::_Exit(0);
  }();
}
