/*
 * Provides one macro that asks the test kit why hosts are unavailable and skips the calling test
 * if it gets a reason.
 */
#ifndef VELA_TEST_HOSTS_SKIPWITHOUTHOSTS_H
#define VELA_TEST_HOSTS_SKIPWITHOUTHOSTS_H

// Tests across test hosts skip, with the reason, where network namespaces
// cannot be made (not root, no permission, tools missing).

#include <testkit/Hosts.h>

#include <gtest/gtest.h>

// This has to be a macro used in the test body itself, before any Hosts object is made: GTEST_SKIP
// returns from the function it stands in. The do-while makes it one statement and keeps whyNot
// local.
#define SKIP_WITHOUT_HOSTS()                                                                       \
  do                                                                                               \
    {                                                                                              \
      const std::string whyNot = testkit::Hosts::unavailable();                                    \
      if (!whyNot.empty())                                                                         \
        {                                                                                          \
          GTEST_SKIP() << "test hosts (network namespaces) cannot be made here: " << whyNot;       \
        }                                                                                          \
    }                                                                                              \
  while (false)

#endif
