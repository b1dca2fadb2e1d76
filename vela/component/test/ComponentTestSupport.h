/*
 * Gives tests a component, ports and execution contexts whose calls become lines of text in a Log
 * that the test owns. Because the doubles can share one Log, a test can check the order of events
 * across component, ports and contexts with a single comparison of vectors. Tests steer the
 * doubles through public members: a function that chooses a callback's answer, a result flag on
 * the data ports, a hook on the context. Active then puts a context servant into the POA, so that
 * a component can be given a real object reference to it.
 */
#ifndef VELA_COMPONENT_TEST_COMPONENTTESTSUPPORT_H
#define VELA_COMPONENT_TEST_COMPONENTTESTSUPPORT_H

// Test doubles for the component tests: a component that records its
// callbacks, ports that record what is done to them, and execution
// contexts that only answer.

#include <vela/DataFlowComponentBase.h>
#include <vela/InPortBase.h>
#include <vela/OutPortBase.h>
#include <vela/PortBase.h>

#include <functional>
#include <string>
#include <vector>

namespace componenttest
{
  using Log = std::vector<std::string>;

  /*!
   * Records "<callback>(<id>)" for every callback in a log; behaviour, when
   * set, gives the callback's result (or throws) from its name.
   */
  class RecordingComponent : public RTC::DataFlowComponentBase
  {
  public:
    RecordingComponent(RTC::Manager* manager, Log& log)
      : RTC::DataFlowComponentBase(manager),
        m_log(log)
    {
    }
    RecordingComponent(RTC::ComponentHost& host, Log& log)
      : RTC::DataFlowComponentBase(host),
        m_log(log)
    {
    }

    std::function<RTC::ReturnCode_t(const std::string& callback)> behaviour;
    //! Runs in onInitialize after it is recorded.
    std::function<void(RecordingComponent&)> initialization;

    using RTC::RTObject_impl::m_configAdmin;
    using RTC::RTObject_impl::onInitialize;
    using RTC::RTObject_impl::onRateChanged;

  protected:
    // The hook runs between the recording and the return, so a test can bind parameters in it and
    // still have onInitialize answer an error. If behaviour throws, the hook is skipped.
    RTC::ReturnCode_t onInitialize() override
    {
      const RTC::ReturnCode_t ret = act("onInitialize", 0);
      if (initialization)
        {
          initialization(*this);
        }
      return ret;
    }
    RTC::ReturnCode_t onFinalize() override { return act("onFinalize", 0); }
    RTC::ReturnCode_t onStartup(RTC::ExecutionContextHandle_t id) override
    {
      return act("onStartup", id);
    }
    RTC::ReturnCode_t onShutdown(RTC::ExecutionContextHandle_t id) override
    {
      return act("onShutdown", id);
    }
    RTC::ReturnCode_t onActivated(RTC::ExecutionContextHandle_t id) override
    {
      return act("onActivated", id);
    }
    RTC::ReturnCode_t onDeactivated(RTC::ExecutionContextHandle_t id) override
    {
      return act("onDeactivated", id);
    }
    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t id) override
    {
      return act("onExecute", id);
    }
    RTC::ReturnCode_t onAborting(RTC::ExecutionContextHandle_t id) override
    {
      return act("onAborting", id);
    }
    RTC::ReturnCode_t onError(RTC::ExecutionContextHandle_t id) override
    {
      return act("onError", id);
    }
    RTC::ReturnCode_t onReset(RTC::ExecutionContextHandle_t id) override
    {
      return act("onReset", id);
    }
    RTC::ReturnCode_t onStateUpdate(RTC::ExecutionContextHandle_t id) override
    {
      return act("onStateUpdate", id);
    }

  private:
    // Records first and asks behaviour second, so a callback that fails or throws has still left
    // its line: act("onExecute", 0) appends "onExecute(0)" before behaviour sees "onExecute". An
    // empty behaviour means RTC_OK.
    RTC::ReturnCode_t act(const std::string& name, RTC::ExecutionContextHandle_t id)
    {
      m_log.push_back(name + "(" + std::to_string(id) + ")");
      return behaviour ? behaviour(name) : RTC::RTC_OK;
    }
    // Held by reference, so the log has to outlive the component.
    Log& m_log;
  };

  //! The connection operations a test port does not need, and interfaces
  //! that record their activation.
  template <class Base>
  class Stubbed : public Base
  {
  public:
    // Takes the log first and forwards the remaining arguments unchanged to the port base, whose
    // constructors differ: PortBase gets a name, the data ports a name and a data type.
    template <class... Args>
    Stubbed(Log& log, Args&&... args) : Base(std::forward<Args>(args)...),
                                        m_log(log)
    {
    }
    void activateInterfaces() override
    {
      // The name is read at the time of the call. A port created as "p" and then added to comp0
      // therefore records "activate comp0.p".
      m_log.push_back(std::string("activate ") + this->getName());
    }
    void deactivateInterfaces() override
    {
      m_log.push_back(std::string("deactivate ") + this->getName());
    }
    RTC::ConnectorProfileList* get_connector_profiles() override
    {
      // An empty object rather than null: the CORBA mapping makes the caller the owner of the
      // result, and callers may dereference it.
      return new RTC::ConnectorProfileList();
    }
    RTC::ConnectorProfile* get_connector_profile(const char*) override
    {
      return new RTC::ConnectorProfile();
    }
    RTC::ReturnCode_t connect(RTC::ConnectorProfile&) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t disconnect(const char*) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t disconnect_all() override
    {
      m_log.push_back(std::string("disconnect_all ") + this->getName());
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile&) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t notify_disconnect(const char*) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t publishInterfaces(RTC::ConnectorProfile&) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t subscribeInterfaces(const RTC::ConnectorProfile&) override
    {
      return RTC::RTC_OK;
    }
    void unsubscribeInterfaces(const RTC::ConnectorProfile&) override {}

  protected:
    Log& m_log;
  };

  class TestPort : public Stubbed<RTC::PortBase>
  {
  public:
    TestPort(Log& log, const char* name) : Stubbed<RTC::PortBase>(log, name) {}
  };

  //! read() answers result and records itself.
  class TestInPort : public Stubbed<RTC::InPortBase>
  {
  public:
    TestInPort(Log& log, const char* name)
      : Stubbed<RTC::InPortBase>(log, name, "IDL:RTC/TimedLong:1.0")
    {
    }
    bool read() override
    {
      m_log.push_back(std::string("read ") + getName());
      return result;
    }
    // Set to false by a test to make this port fail; read() records itself either way.
    bool result = true;
  };

  class TestOutPort : public Stubbed<RTC::OutPortBase>
  {
  public:
    TestOutPort(Log& log, const char* name)
      : Stubbed<RTC::OutPortBase>(log, name, "IDL:RTC/TimedLong:1.0")
    {
    }
    bool write() override
    {
      m_log.push_back(std::string("write ") + getName());
      return result;
    }
    bool result = true;
  };

  //! An execution context that answers every operation and keeps a rate
  //! (refusing rates not above 0). With a log it records the calls that a
  //! component makes on it; with onRemove it runs that on remove_component.
  template <class Servant>
  class FakeContextT : public Servant
  {
  public:
    CORBA::Boolean is_running() override { return false; }
    RTC::ReturnCode_t start() override { return record("start"); }
    RTC::ReturnCode_t stop() override { return record("stop"); }
    CORBA::Double get_rate() override { return m_rate; }
    // A refused rate leaves the kept one alone: after 50.0, a call with -1.0 answers BAD_PARAMETER
    // and get_rate still gives 50.0.
    RTC::ReturnCode_t set_rate(CORBA::Double rate) override
    {
      if (rate <= 0.0)
        {
          return RTC::BAD_PARAMETER;
        }
      m_rate = rate;
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t add_component(RTC::LightweightRTObject_ptr) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t remove_component(RTC::LightweightRTObject_ptr) override
    {
      // The hook runs before the call is recorded, so lines it causes come ahead of
      // "remove_component". A test uses it to detach the component from within the call; without a
      // hook the component stays attached.
      if (onRemove)
        {
          onRemove();
        }
      return record("remove_component");
    }
    RTC::ReturnCode_t activate_component(RTC::LightweightRTObject_ptr) override
    {
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t deactivate_component(RTC::LightweightRTObject_ptr) override
    {
      return record("deactivate_component");
    }
    RTC::ReturnCode_t reset_component(RTC::LightweightRTObject_ptr) override { return RTC::RTC_OK; }
    RTC::LifeCycleState get_component_state(RTC::LightweightRTObject_ptr) override
    {
      // A constant answer, independent of earlier activate or deactivate calls.
      return RTC::INACTIVE_STATE;
    }
    RTC::ExecutionKind get_kind() override { return RTC::PERIODIC; }

    std::string name;
    // Not owned. While it is null the context records nothing; otherwise lines read name, a space
    // and the call, such as "foreign stop".
    Log* log = nullptr;
    std::function<void()> onRemove;

  private:
    RTC::ReturnCode_t record(const char* call)
    {
      if (log != nullptr)
        {
          log->push_back(name + " " + call);
        }
      return RTC::RTC_OK;
    }
    double m_rate = 1000.0;
  };

  // Adds get_profile, which belongs to the context service interface and not to the plain one, so
  // it cannot sit in the shared template with override.
  class FakeContext : public FakeContextT<POA_RTC::ExecutionContextService>
  {
  public:
    RTC::ExecutionContextProfile* get_profile() override
    {
      return new RTC::ExecutionContextProfile();
    }
  };

  //! A plain execution context, not a context service.
  using PlainContext = FakeContextT<POA_RTC::ExecutionContext>;

  //! A servant active in the root POA for the life of the holder.
  template <class Servant>
  class Active
  {
  public:
    // The new servant starts with one reference, held by this object; activation adds the POA's
    // own. The reference is narrowed to the plain ExecutionContext, the type that components
    // accept, even when the servant is a context service.
    Active() : m_servant(new Servant)
    {
      PortableServer::POA_var poa = m_servant->_default_POA();
      PortableServer::ObjectId_var id = poa->activate_object(m_servant);
      CORBA::Object_var obj = poa->id_to_reference(id);
      m_ref = RTC::ExecutionContext::_narrow(obj);
    }
    // Deactivation comes first, so that later calls through a kept reference raise instead of
    // reaching the servant. Then the holder gives up its own count; the servant is deleted when
    // the POA has dropped its count too.
    ~Active()
    {
      PortableServer::POA_var poa = m_servant->_default_POA();
      PortableServer::ObjectId_var id = poa->servant_to_id(m_servant);
      poa->deactivate_object(id);
      m_servant->_remove_ref();
    }
    // A copy would deactivate the servant and drop the holder's reference a second time.
    Active(const Active&) = delete;
    Active& operator=(const Active&) = delete;

    // Borrowed from the holder: a caller that keeps it longer has to duplicate it.
    RTC::ExecutionContext_ptr ref() const { return m_ref.in(); }
    Servant& servant() { return *m_servant; }

  private:
    Servant* m_servant;
    RTC::ExecutionContext_var m_ref;
  };
}

#endif
