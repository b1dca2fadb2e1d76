#ifndef TESTKIT_SERVERCHILD_H
#define TESTKIT_SERVERCHILD_H

// A test program that serves objects from a second process starts itself
// again in a server role. The server announces its objects on its standard
// output, one "name reference" line each and then "ready"; the client side
// waits for that and reads the references through the test ORB, and at the
// end asks the server to stop and checks that it exited with status 0.
// Header only: it needs the ORB.

#include <testkit/ChildProcess.h>
#include <testkit/TestOrb.h>

#include <omniORB4/CORBA.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>

namespace testkit
{
  // Server side: prints the announcement of the given objects.
  inline void
  announceReferences(CORBA::ORB_ptr orb,
                     std::initializer_list<std::pair<const char*, CORBA::Object_ptr>> refs)
  {
    for (const auto& [name, ref] : refs)
      {
        CORBA::String_var ior = orb->object_to_string(ref);
        std::printf("%s %s\n", name, ior.in());
      }
    std::printf("ready\n");
    std::fflush(stdout);
  }

  // Client side: the running program started again with `role` as its
  // argument. The destructor kills the child if it still runs.
  class ServerChild
  {
  public:
    explicit ServerChild(const std::string& role)
      : m_process(std::vector<std::string>{selfExe(), role})
    {
    }

    // Waits for the announcement and reads the references; false when the
    // child did not announce in time (its output then tells why).
    bool waitReady()
    {
      if (!m_process.waitForOutput("ready\n"))
        {
          return false;
        }
      std::istringstream lines(m_process.output());
      std::string name, ior;
      while (lines >> name >> ior)
        {
          m_refs[name] = orb()->string_to_object(ior.c_str());
        }
      return true;
    }

    bool has(const std::string& name) const { return m_refs.count(name) > 0; }
    // The announced reference of that name (std::out_of_range if none).
    CORBA::Object_ptr ref(const std::string& name) const { return m_refs.at(name).in(); }
    ChildProcess& process() { return m_process; }

  private:
    ChildProcess m_process;
    std::map<std::string, CORBA::Object_var> m_refs;
  };

  // The server child as a test environment (one per program): started
  // before the first test, stopped after the last through stopServer, which
  // the program defines; the server must then exit with status 0. Register
  // it after the test ORB, so that it ends first.
  class ServerEnvironment : public ::testing::Environment
  {
  public:
    explicit ServerEnvironment(std::string role) : m_role(std::move(role)) {}

    static CORBA::Object_ptr ref(const std::string& name) { return s_server->ref(name); }

    void SetUp() override
    {
      s_server = std::make_unique<ServerChild>(m_role);
      m_ready = s_server->waitReady();
      ASSERT_TRUE(m_ready) << s_server->process().output();
    }

    void TearDown() override
    {
      if (s_server && m_ready)
        {
          stopServer(*s_server);
          auto status = s_server->process().wait();
          EXPECT_TRUE(status.has_value()) << "the server did not end";
          EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << s_server->process().output();
        }
      s_server.reset(); // kills a server that never became ready
    }

  protected:
    // Asks the server to end; it is then waited for.
    virtual void stopServer(ServerChild& server) = 0;

  private:
    std::string m_role;
    bool m_ready = false;
    static inline std::unique_ptr<ServerChild> s_server;
  };
}

#endif
