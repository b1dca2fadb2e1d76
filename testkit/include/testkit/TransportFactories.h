#ifndef TESTKIT_TRANSPORTFACTORIES_H
#define TESTKIT_TRANSPORTFACTORIES_H

// The data path of a test program with no manager in its process
// (testkit/NoManager.h): the transport's built-in plug-ins (buffers,
// publishers, periodic tasks, the "corba_cdr" providers and consumers) are
// registered in their process-wide factories before the first test, as a
// manager's start-up registers them. Include this header in a test program
// to get it; header only, over the transport layer of the runtime library
// (Corbel112).

#include <vela/detail/FactoryInit.h>

#include <testkit/NoManager.h>

#include <gtest/gtest.h>

namespace testkit
{
  class TransportFactoriesEnvironment : public ::testing::Environment
  {
  public:
    // The factories keep what is registered for the life of the process;
    // a second registration changes nothing.
    void SetUp() override { FactoryInit(); }
  };

  inline ::testing::Environment* const transportFactoriesEnvironment =
    ::testing::AddGlobalTestEnvironment(new TransportFactoriesEnvironment);
}

#endif
