#ifndef VELA_COMPONENT_TEST_FAKEHOST_H
#define VELA_COMPONENT_TEST_FAKEHOST_H

// A host of the test's own for components made without the manager: it
// makes a periodic context for every request of that kind (and none of any
// other), answers the components the test names to it and the component
// defaults the test gives it, and records what the
// components hand back. The contexts handed back to release later are
// released by releaseLater, at the latest when the host goes.

#include <vela/ComponentRef.h>
#include <vela/PeriodicExecutionContext.h>
#include <vela/detail/ComponentHost.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace componenttest
{
  class FakeHost : public RTC::ComponentHost
  {
  public:
    FakeHost(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa) : m_orb(orb), m_poa(poa) {}
    ~FakeHost() { releaseLater(); }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    CORBA::ORB_ptr hostOrb() override { return m_orb; }
    PortableServer::POA_ptr hostPoa() override { return m_poa; }
    RTC::ExecutionContextBase* makeContext(const char* ec_args) override
    {
      const std::string request = ec_args;
      RTC::ExecutionContextBase* ec = nullptr;
      if (request.substr(0, request.find('?')) == "PeriodicExecutionContext")
        {
          ec = RTC::ECCreate<RTC::PeriodicExecutionContext>();
          ec->setReleaseLater(
            [this](RTC::ExecutionContextBase* later) { releaseContextLater(later); });
        }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
      if (ec != nullptr)
        {
          m_made.push_back(ec);
        }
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
    std::string componentDefault(const std::string& key) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto found = m_defaults.find(key);
      return found != m_defaults.end() ? found->second : std::string();
    }

    //! componentDefault answers value for key from now on.
    void setDefault(const std::string& key, const std::string& value)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_defaults[key] = value;
    }

    //! Releases the contexts handed back to release later, here (a thread
    //! where they may be deleted); how many were deleted at once.
    int releaseLater()
    {
      std::vector<RTC::ExecutionContextBase*> later;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        later.swap(m_later);
      }
      int deleted = 0;
      for (RTC::ExecutionContextBase* ec : later)
        {
          deleted += ec->release(true) ? 1 : 0;
        }
      return deleted;
    }

    //! findComponent answers comp for name from now on.
    void add(const std::string& name, RTC::RTObject_impl* comp)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_components[name] = comp;
    }

    std::vector<std::string> requests() { return copy(m_requests); }
    std::vector<RTC::ExecutionContextBase*> made() { return copy(m_made); }
    //! The contexts handed back to release later and not released yet.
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
    std::map<std::string, std::string> m_defaults;
  };
}

#endif
