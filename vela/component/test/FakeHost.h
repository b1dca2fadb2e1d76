#ifndef VELA_COMPONENT_TEST_FAKEHOST_H
#define VELA_COMPONENT_TEST_FAKEHOST_H

// A host of the test's own for components made without the manager: it
// makes a periodic context for every request, answers the components the
// test names to it, and records what the components hand back. And the
// environment of a test program with no manager in its process.

#include <vela/ComponentRef.h>
#include <vela/Logger.h>
#include <vela/OrbAccess.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/detail/ComponentHost.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace componenttest
{
  // No manager in the process: the process-wide providers, through which
  // the layers below the manager would reach (and make) one, are removed
  // before the first test. Loggers then log nowhere.
  class NoManagerEnvironment : public ::testing::Environment
  {
  public:
    void SetUp() override
    {
      RTC::LogSource::setProcessProvider(nullptr);
      RTC::OrbAccess::setProcessProvider(nullptr);
    }
  };

  class FakeHost : public RTC::ComponentHost
  {
  public:
    FakeHost(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa) : m_orb(orb), m_poa(poa) {}

    CORBA::ORB_ptr hostOrb() override { return m_orb; }
    PortableServer::POA_ptr hostPoa() override { return m_poa; }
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
    RTC::ComponentRef findComponent(const char* instance_name) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_asked.push_back(instance_name);
      const auto found = m_components.find(instance_name);
      return RTC::ComponentRef(found != m_components.end() ? found->second : nullptr);
    }
    bool addECFactory(const char*, RTC::ECNewFunc, RTC::ECDeleteFunc) override { return false; }

    //! findComponent answers comp for name from now on.
    void add(const std::string& name, RTC::RTObject_impl* comp)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_components[name] = comp;
    }

    std::vector<std::string> requests() { return copy(m_requests); }
    std::vector<RTC::ExecutionContextBase*> made() { return copy(m_made); }
    std::vector<RTC::ExecutionContextBase*> later() { return copy(m_later); }
    std::vector<RTC::RTObject_impl*> finished() { return copy(m_finished); }
    std::vector<std::string> asked() { return copy(m_asked); }

  private:
    template <class T>
    std::vector<T> copy(const std::vector<T>& v)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return v;
    }
    CORBA::ORB_ptr m_orb;
    PortableServer::POA_ptr m_poa;
    std::mutex m_mutex; // guards the records and the components
    std::vector<std::string> m_requests;
    std::vector<RTC::ExecutionContextBase*> m_made;
    std::vector<RTC::ExecutionContextBase*> m_later;
    std::vector<RTC::RTObject_impl*> m_finished;
    std::vector<std::string> m_asked;
    std::map<std::string, RTC::RTObject_impl*> m_components;
  };
}

#endif
