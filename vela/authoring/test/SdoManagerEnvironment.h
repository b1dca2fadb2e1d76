#ifndef VELA_SDO_TEST_SDOMANAGERENVIRONMENT_H
#define VELA_SDO_TEST_SDOMANAGERENVIRONMENT_H

// The manager of an in-process SDO test program (one per process):
// testkit's test manager with no timer, the log at PARANOID, and no
// shutdown when the tests have deleted every component.

#include <testkit/TestManager.h>

namespace sdotest
{
  using ManagerEnvironment = testkit::ManagerEnvironment;

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ManagerEnvironment(
      [] {
        testkit::ManagerOptions options;
        options.logLevel = "PARANOID";
        options.timer = false;
        return options;
      }(),
      {"-o", "manager.shutdown_on_nortcs:NO"}));
}

#endif
