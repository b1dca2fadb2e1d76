// A component made by a host of the test's own, with no manager: it takes
// its ORB and POA and its execution context from the host, and hands its
// end and a context it cannot delete back to it. A component made with no
// host makes no context.

#include "ComponentTestSupport.h"

#include <vela/Logger.h>
#include <vela/OrbAccess.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/RTObject.h>
#include <vela/detail/ComponentHost.h>

#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
  using componenttest::Log;
  using componenttest::RecordingComponent;

  // No manager in this process: the process-wide providers, through which
  // the layers below the manager would reach (and make) one, are removed
  // before the first test. Loggers then log nowhere.
  class NoManager : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      RTC::LogSource::setProcessProvider(nullptr);
      RTC::OrbAccess::setProcessProvider(nullptr);
    }
  };
  ::testing::Environment* const noManager = ::testing::AddGlobalTestEnvironment(new NoManager);

  //! Makes a periodic context for every request and records what the
  //! components hand back.
  class FakeHost : public RTC::ComponentHost
  {
  public:
    CORBA::ORB_ptr hostOrb() override { return testkit::orb(); }
    PortableServer::POA_ptr hostPoa() override { return testkit::poa(); }
    RTC::ExecutionContextBase* makeContext(const char* ec_args) override
    {
      RTC::ExecutionContextBase* ec = RTC::ECCreate<RTC::PeriodicExecutionContext>();
      ec->setReleaseLater([this](RTC::ExecutionContextBase* later) { releaseContextLater(later); });
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(ec_args);
      m_made.push_back(ec);
      return ec;
    }
    void releaseContextLater(RTC::ExecutionContextBase* ec) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_later.push_back(ec);
    }
    void componentFinished(RTC::RTObject_impl* comp) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished.push_back(comp);
    }
    RTC::ComponentRef findComponent(const char*) override { return RTC::ComponentRef(); }
    bool addECFactory(const char*, RTC::ECNewFunc, RTC::ECDeleteFunc) override { return false; }

    std::vector<std::string> requests() { return copy(m_requests); }
    std::vector<RTC::ExecutionContextBase*> made() { return copy(m_made); }
    std::vector<RTC::ExecutionContextBase*> later() { return copy(m_later); }
    std::vector<RTC::RTObject_impl*> finished() { return copy(m_finished); }

  private:
    template <class T>
    std::vector<T> copy(const std::vector<T>& v)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return v;
    }
    std::mutex m_mutex; // guards the four records
    std::vector<std::string> m_requests;
    std::vector<RTC::ExecutionContextBase*> m_made;
    std::vector<RTC::ExecutionContextBase*> m_later;
    std::vector<RTC::RTObject_impl*> m_finished;
  };

  TEST(ComponentHost, TheComponentRunsInTheHostsContextAndHandsItsEndBack)
  {
    FakeHost host;
    Log log;
    RecordingComponent comp(host, log);
    comp.setInstanceName("hosted0");
    comp.getProperties().setProperty("exec_cxt.periodic.type", "PeriodicExecutionContext");
    comp.getProperties().setProperty("exec_cxt.periodic.rate", "200");
    // The component exits from its own callback, on its context's thread,
    // where the context may not be deleted.
    std::atomic<bool> exited{false};
    comp.behaviour = [&comp, &exited](const std::string& callback) {
      if (callback == "onExecute" && !exited.exchange(true))
        {
          comp.exit();
        }
      return RTC::RTC_OK;
    };

    ASSERT_EQ(RTC::RTC_OK, comp.initialize());
    EXPECT_EQ(host.requests(), std::vector<std::string>{"PeriodicExecutionContext?rate=200"});
    ASSERT_EQ(1u, host.made().size());
    RTC::ExecutionContextBase* made = host.made()[0];
    RTC::ExecutionContextList_var owned = comp.get_owned_contexts();
    ASSERT_EQ(1u, owned->length());
    EXPECT_TRUE(owned[0]->_is_equivalent(made->getObjRef()));
    EXPECT_EQ(200.0, owned[0]->get_rate());

    ASSERT_EQ(RTC::RTC_OK, owned[0]->activate_component(comp.getObjRef()));
    ASSERT_TRUE(testkit::waitFor([&] { return !host.finished().empty(); }));
    EXPECT_EQ(host.finished(), std::vector<RTC::RTObject_impl*>{&comp});
    ASSERT_TRUE(testkit::waitFor([&] { return !host.later().empty(); }));
    EXPECT_EQ(host.later(), std::vector<RTC::ExecutionContextBase*>{made});
    // Here, off its thread, the host deletes it at once.
    EXPECT_TRUE(made->release(true));
    EXPECT_TRUE(exited.load());
  }

  TEST(ComponentHost, AComponentWithoutAHostMakesNoContext)
  {
    struct Unhosted : RTC::RTObject_impl
    {
      Unhosted() : RTC::RTObject_impl(testkit::orb(), testkit::poa()) {}
      RTC::ReturnCode_t onInitialize() override
      {
        ++initialised;
        return RTC::RTC_OK;
      }
      int initialised = 0;
    };
    Unhosted comp;
    EXPECT_EQ(RTC::RTC_ERROR, comp.initialize());
    RTC::ExecutionContextList_var owned = comp.get_owned_contexts();
    EXPECT_EQ(0u, owned->length());
    EXPECT_EQ(0, comp.initialised);
  }
}
