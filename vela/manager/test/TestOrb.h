#ifndef VELA_MANAGER_TEST_TESTORB_H
#define VELA_MANAGER_TEST_TESTORB_H

// One ORB per test program, with its root POA active and listening on
// loopback only. Anys holding strings need it (the ORB sets up code sets),
// and so do references made by the POA.

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

namespace testorb
{
  class Environment : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      const char* args[] = {"vela_manager_test", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
      int argc = sizeof args / sizeof args[0];
      s_orb = CORBA::ORB_init(argc, const_cast<char**>(args));
      CORBA::Object_var obj = s_orb->resolve_initial_references("RootPOA");
      s_poa = PortableServer::POA::_narrow(obj);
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

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new Environment);
}

#endif
