#ifndef VELA_COMPONENT_TEST_HOSTENVIRONMENT_H
#define VELA_COMPONENT_TEST_HOSTENVIRONMENT_H

// The process of an in-process component test program: no manager
// (testkit/NoManager.h: the test ORB, the log kept in memory at PARANOID);
// the components are made by one host of the test's own (FakeHost.h),
// which goes after the last test, releasing the contexts handed back to it.

#include "FakeHost.h"

#include <testkit/NoManager.h>
#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace componenttest
{
  class HostEnvironment : public ::testing::Environment
  {
  public:
    void SetUp() override { s_host.reset(new FakeHost(testkit::orb(), testkit::poa())); }
    void TearDown() override { s_host.reset(); }

    static FakeHost& host() { return *s_host; }
    //! Everything logged so far.
    static std::string log() { return testkit::NoManagerEnvironment::log(); }

  private:
    static inline std::unique_ptr<FakeHost> s_host;
  };

  inline ::testing::Environment* const hostEnvironment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);
}

#endif
