#ifndef VELA_COMPONENT_TEST_MANAGERENVIRONMENT_H
#define VELA_COMPONENT_TEST_MANAGERENVIRONMENT_H

// The manager of an in-process component test program (one per process):
// the test manager of testkit with no naming, no timer and the log at
// PARANOID. Components made by the tests are gone before the shutdown at
// the end.

#include <testkit/TestManager.h>

namespace componenttest
{
  using ManagerEnvironment = testkit::ManagerEnvironment;

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ManagerEnvironment([] {
      testkit::ManagerOptions options;
      options.logLevel = "PARANOID";
      options.timer = false;
      return options;
    }()));
}

#endif
