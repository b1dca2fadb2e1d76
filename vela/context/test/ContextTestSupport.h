#ifndef VELA_CONTEXT_TEST_CONTEXTTESTSUPPORT_H
#define VELA_CONTEXT_TEST_CONTEXTTESTSUPPORT_H

// What the execution-context tests share: a process with no manager (the
// test ORB, listening on loopback, and a log kept in memory at PARANOID),
// a component servant that records the callbacks it gets, and holders that
// take contexts and servants down in the order the POA needs.

#include <vela/ExecutionContextBase.h>
#include <vela/idl/Corbel.hh>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/NoManager.h>
#include <testkit/StubComponent.h>
#include <testkit/TestOrb.h>
#include <testkit/WaitFor.h>

namespace ectest
{
  // ---- the process: no manager (testkit/NoManager.h) ------------------------------------

  using Environment = testkit::NoManagerEnvironment;

  // ---- a component that records its callbacks ----------------------------------------

  /*!
   * A component servant over Base (the data-flow skeleton or the component
   * servant class) that records, in order, the names of the context
   * callbacks it gets, answers each with a result the test chooses (RTC_OK
   * unless told otherwise) or raises, and can hold one call until the test
   * releases it. Every other operation answers as testkit's stub does.
   */
  template <class Base>
  class RecordingComponent : public testkit::StubComponent<Base>
  {
  public:
    using testkit::StubComponent<Base>::StubComponent;
    ~RecordingComponent() override { release(); }

    // ---- what the test sets ----
    void setResult(const std::string& op, RTC::ReturnCode_t ret)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_results[op] = ret;
    }
    void setRaises(const std::string& op, bool raises)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_raises[op] = raises;
    }
    //! The next call of op waits inside the servant until release().
    void holdNext(const std::string& op)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_holdOp = op;
      m_held = false;
      m_released = false;
    }
    void release()
    {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
      }
      m_cond.notify_all();
    }
    void setAttachHandle(RTC::ExecutionContextHandle_t handle) { m_attachHandle = handle; }
    //! Runs hook inside every call of op (before it answers).
    void setHook(const std::string& op, std::function<void()> hook)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_hooks[op] = std::move(hook);
    }

    // ---- what the test reads ----
    std::vector<std::string> journal()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_journal;
    }
    void clearJournal()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_journal.clear();
    }
    int count(const std::string& op)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      int n = 0;
      for (const std::string& entry : m_journal)
        {
          n += entry == op ? 1 : 0;
        }
      return n;
    }
    bool held()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_held;
    }
    //! The handle the last callback carried and the thread it came on.
    RTC::ExecutionContextHandle_t lastHandle() { return m_lastHandle; }
    std::thread::id lastThread()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_lastThread;
    }
    //! True once two callbacks ran at the same time.
    bool overlapped() const { return m_overlap; }
    std::vector<RTC::ExecutionContextHandle_t> detached()
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_detached;
    }

    // ---- RTC::ComponentAction ----
    RTC::ReturnCode_t on_startup(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_startup", h, false);
    }
    RTC::ReturnCode_t on_shutdown(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_shutdown", h, false);
    }
    RTC::ReturnCode_t on_activated(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_activated", h, true);
    }
    RTC::ReturnCode_t on_deactivated(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_deactivated", h, true);
    }
    RTC::ReturnCode_t on_aborting(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_aborting", h, true);
    }
    RTC::ReturnCode_t on_error(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_error", h, true);
    }
    RTC::ReturnCode_t on_reset(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_reset", h, true);
    }
    // ---- RTC::DataFlowComponentAction ----
    RTC::ReturnCode_t on_execute(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_execute", h, true);
    }
    RTC::ReturnCode_t on_state_update(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_state_update", h, true);
    }
    RTC::ReturnCode_t on_rate_changed(RTC::ExecutionContextHandle_t h) override
    {
      return record("on_rate_changed", h, false);
    }

    // ---- RTC::LightweightRTObject ----
    RTC::ExecutionContextHandle_t attach_context(RTC::ExecutionContext_ptr) override
    {
      return m_attachHandle;
    }
    RTC::ReturnCode_t detach_context(RTC::ExecutionContextHandle_t h) override
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_detached.push_back(h);
      return RTC::RTC_OK;
    }

  private:
    // inPass: a callback that only a pass makes. Two of them at once mean
    // two passes overlapped; besides the explicit test, a plain write lets
    // the thread sanitizer see any overlap too.
    RTC::ReturnCode_t record(const char* op, RTC::ExecutionContextHandle_t handle, bool inPass)
    {
      if (inPass)
        {
          if (m_inside.exchange(true))
            {
              m_overlap = true;
            }
          ++m_unguarded;
        }
      std::unique_lock<std::mutex> lock(m_mutex);
      m_journal.push_back(op);
      m_lastHandle = handle;
      m_lastThread = std::this_thread::get_id();
      if (m_holdOp == op)
        {
          m_holdOp.clear();
          m_held = true;
          m_cond.wait(lock, [this] { return m_released; });
        }
      const bool raises = m_raises[op];
      const auto it = m_results.find(op);
      const RTC::ReturnCode_t ret = it == m_results.end() ? RTC::RTC_OK : it->second;
      const std::function<void()> hook = m_hooks[op];
      lock.unlock();
      if (hook)
        {
          hook();
        }
      if (inPass)
        {
          m_inside = false;
        }
      if (raises)
        {
          throw CORBA::TRANSIENT();
        }
      return ret;
    }

    //! Guards everything below but the atomics and m_unguarded.
    std::mutex m_mutex;
    std::condition_variable m_cond; //!< told on release
    std::vector<std::string> m_journal;
    std::map<std::string, RTC::ReturnCode_t> m_results;
    std::map<std::string, bool> m_raises;
    std::map<std::string, std::function<void()>> m_hooks;
    std::string m_holdOp;
    bool m_held = false;
    bool m_released = false;
    std::vector<RTC::ExecutionContextHandle_t> m_detached;
    std::thread::id m_lastThread;
    std::atomic<RTC::ExecutionContextHandle_t> m_lastHandle{-1};
    std::atomic<RTC::ExecutionContextHandle_t> m_attachHandle{1000};
    std::atomic<bool> m_inside{false};
    std::atomic<bool> m_overlap{false};
    //! Written by every pass callback without a lock (see record).
    long m_unguarded = 0;
  };

  typedef RecordingComponent<POA_Corbel::DataFlowComponent> Component;

  // ---- holders -------------------------------------------------------------------

  //! Deactivates a servant in the root POA (when active) and drops the
  //! test's reference on it.
  inline void deactivate(PortableServer::Servant servant)
  {
    PortableServer::POA_ptr poa = testkit::poa();
    try
      {
        PortableServer::ObjectId_var id = poa->servant_to_id(servant);
        poa->deactivate_object(id);
      }
    catch (const CORBA::Exception&)
      {
        // Never activated.
      }
  }

  //! A component servant activated in the root POA for the life of the
  //! holder.
  template <class T = Component>
  class ServantHolder
  {
  public:
    ServantHolder() : m_servant(new T)
    {
      CORBA::Object_var obj = m_servant->_this();
      m_ref = RTC::LightweightRTObject::_narrow(obj);
    }
    ~ServantHolder()
    {
      deactivate(m_servant);
      m_servant->_remove_ref();
    }
    ServantHolder(const ServantHolder&) = delete;
    ServantHolder& operator=(const ServantHolder&) = delete;

    T* operator->() const { return m_servant; }
    T& operator*() const { return *m_servant; }
    RTC::LightweightRTObject_ptr ref() const { return m_ref.in(); }

  private:
    T* m_servant;
    RTC::LightweightRTObject_var m_ref;
  };

  /*!
   * A context of kind T for the life of the holder, reached through a
   * reference turned into text and back, as a client in another process
   * reaches it. On the way out the context is stopped, deactivated in the
   * POA and deleted, as its owner does.
   */
  template <class T>
  class ContextHolder
  {
  public:
    ContextHolder() : m_context(RTC::ECCreate<T>())
    {
      CORBA::ORB_ptr orb = testkit::orb();
      CORBA::String_var ior = orb->object_to_string(m_context->getObjRef());
      CORBA::Object_var obj = orb->string_to_object(ior);
      m_ref = Corbel::ExtTrigExecutionContextService::_narrow(obj);
    }
    ~ContextHolder() { reset(); }
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;

    //! Takes the context down now.
    void reset()
    {
      if (m_context == nullptr)
        {
          return;
        }
      m_context->stop();
      deactivate(m_context);
      RTC::ECDelete<T>(m_context);
      m_context = nullptr;
    }

    T* servant() const { return dynamic_cast<T*>(m_context); }
    Corbel::ExtTrigExecutionContextService_ptr operator->() const { return m_ref.in(); }
    Corbel::ExtTrigExecutionContextService_ptr ref() const { return m_ref.in(); }

  private:
    RTC::ExecutionContextBase* m_context;
    Corbel::ExtTrigExecutionContextService_var m_ref;
  };

  // ---- helpers ---------------------------------------------------------------------

  inline bool waitFor(const std::function<bool()>& pred)
  {
    return testkit::waitFor(pred, testkit::scaled(std::chrono::seconds(20)));
  }

  //! Text occurs in the log.
  inline bool logged(const std::string& text)
  {
    return Environment::log().find(text) != std::string::npos;
  }
}

#endif
