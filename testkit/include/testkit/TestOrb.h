#ifndef TESTKIT_TESTORB_H
#define TESTKIT_TESTORB_H

// One ORB per test program, created before the first test and destroyed
// after the last: it listens on the loopback only, a call time-out keeps a
// dead peer from hanging a test, and its root POA is active so servants made
// by a test answer at once. Anys holding strings need an ORB too (it sets up
// the code sets). Include this header in a test program to get it; the
// program must link omniORB (through Corbel112).

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

namespace testkit
{
  class OrbEnvironment : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      const char* args[] = {"vela-test", "-ORBendPoint",
                            "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod", "10000"};
      int argc = sizeof args / sizeof args[0];
      s_orb = CORBA::ORB_init(argc, const_cast<char**>(args));
      CORBA::Object_var obj = s_orb->resolve_initial_references("RootPOA");
      s_poa = PortableServer::POA::_narrow(obj.in());
      PortableServer::POAManager_var manager = s_poa->the_POAManager();
      manager->activate();
    }

    void TearDown() override
    {
      s_poa = PortableServer::POA::_nil();
      s_orb->destroy();
      s_orb = CORBA::ORB::_nil();
    }

    static CORBA::ORB_ptr orb() { return s_orb.in(); }
    static PortableServer::POA_ptr poa() { return s_poa.in(); }

  private:
    static inline CORBA::ORB_var s_orb;
    static inline PortableServer::POA_var s_poa;
  };

  inline ::testing::Environment* const orbEnvironment =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

  inline CORBA::ORB_ptr orb()
  {
    return OrbEnvironment::orb();
  }
  inline PortableServer::POA_ptr poa()
  {
    return OrbEnvironment::poa();
  }
}

#endif
