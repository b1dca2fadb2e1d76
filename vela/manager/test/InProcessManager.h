#ifndef VELA_MANAGER_TEST_INPROCESSMANAGER_H
#define VELA_MANAGER_TEST_INPROCESSMANAGER_H

// The one manager of a test program whose tests run against a manager in
// their own process: testkit's test manager with the common options only,
// set up before the first test and shut down after the last. The tests
// that use it share one program, so it is registered here, once, rather
// than by each of their files.

#include <testkit/TestManager.h>

#include <gtest/gtest.h>

namespace managertest
{
  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment());
}

#endif
