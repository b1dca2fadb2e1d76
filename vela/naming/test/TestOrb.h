#ifndef VELA_NAMING_TEST_TESTORB_H
#define VELA_NAMING_TEST_TESTORB_H

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

namespace naming_test
{
  // The test program's ORB: it listens on the loopback only, and a call
  // time-out keeps a dead peer from hanging a test. Its root POA is active,
  // so servants made by a test answer at once. Destroyed after the last test.
  class OrbEnvironment : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      const char* args[] = {"naming-test",
                            "-ORBendPoint", "giop:tcp:127.0.0.1:",
                            "-ORBclientCallTimeOutPeriod", "10000"};
      int argc = 5;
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

  inline CORBA::ORB_ptr orb() { return OrbEnvironment::orb(); }
}

#endif
