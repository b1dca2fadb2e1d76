// The generated stubs and skeletons between two processes over IIOP on
// 127.0.0.1. The program starts itself again with "--serve" as the server:
// the server prints the stringified references of its test servants, then
// "ready", and runs until the component's exit operation shuts its ORB
// down.

#include <vela/idl/Corbel.hh>
#include <vela/idl/DataPort.hh>
#include <vela/idl/Manager.hh>
#include <vela/idl/RTC.hh>
#include <vela/idl/SDOPackage.hh>

#include <testkit/ServerChild.h>
#include <testkit/TestOrb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace
{
  // The tests compare these minor codes exactly. An ORB that raises the right exception type with
  // another minor code therefore still fails: this one belongs to MARSHAL, the next to UNKNOWN.
  constexpr CORBA::ULong invalidEnumMinor = 0x4154001A;
  constexpr CORBA::ULong unlistedUserExceptionMinor = 0x4F4D0001;

  // The server's ORB, as the test ORB of the client side: loopback only,
  // and a dead peer fails a call instead of hanging it.
  CORBA::ORB_ptr startOrb()
  {
    // No port follows the last colon, so the ORB takes a free one and test runs side by side do
    // not collide. The timeout is in milliseconds: 10000 lets a call wait ten seconds.
    const char* args[] = {"test_idl_remote", "-ORBendPoint",
                          "giop:tcp:127.0.0.1:", "-ORBclientCallTimeOutPeriod", "10000"};
    // The array has five pointers, so argc starts at 5. ORB_init takes argc by reference and
    // removes the options it has used, so both the count and the array must be writable.
    int argc = sizeof args / sizeof args[0];
    return CORBA::ORB_init(argc, const_cast<char**>(args));
  }

  // A component that answers every operation of its ancestors. Each call is
  // noted, and get_status("last") tells which call arrived last, so a test
  // can see which operation the skeleton dispatched.
  class Component : public virtual POA_Corbel::DataFlowComponent
  {
  public:
    // The servant takes its own reference to the ORB, because exit needs it later and the caller
    // releases the one it passed.
    explicit Component(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb)) {}

    // ComponentAction
    RTC::ReturnCode_t on_initialize() override { return note("on_initialize"); }
    RTC::ReturnCode_t on_finalize() override { return note("on_finalize"); }
    RTC::ReturnCode_t on_startup(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_startup", h);
    }
    RTC::ReturnCode_t on_shutdown(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_shutdown", h);
    }
    RTC::ReturnCode_t on_activated(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_activated", h);
    }
    RTC::ReturnCode_t on_deactivated(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_deactivated", h);
    }
    RTC::ReturnCode_t on_aborting(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_aborting", h);
    }
    RTC::ReturnCode_t on_error(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_error", h);
    }
    RTC::ReturnCode_t on_reset(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_reset", h);
    }

    // LightweightRTObject
    RTC::ReturnCode_t initialize() override { return note("initialize"); }
    RTC::ReturnCode_t finalize() override { return note("finalize"); }
    CORBA::Boolean is_alive(RTC::ExecutionContext_ptr) override
    {
      // Only the recording matters here; the returned code is dropped because this operation
      // answers with a Boolean.
      note("is_alive");
      return false;
    }
    RTC::ReturnCode_t exit() override
    {
      note("exit");
      // The argument false makes shutdown return without waiting for running requests. This call
      // is itself such a request, so waiting here could never finish properly. Afterwards run() in
      // serve returns and the server process ends.
      m_orb->shutdown(false);
      return RTC::RTC_OK;
    }
    RTC::ExecutionContextHandle_t attach_context(RTC::ExecutionContext_ptr) override
    {
      note("attach_context");
      return -1;
    }
    RTC::ReturnCode_t detach_context(RTC::ExecutionContextHandle_t h) override
    {
      note("detach_context", h);
      return RTC::BAD_PARAMETER;
    }
    RTC::ExecutionContext_ptr get_context(RTC::ExecutionContextHandle_t h) override
    {
      note("get_context", h);
      // Nil is a legal object reference to return, and the client checks that it arrives as nil.
      return RTC::ExecutionContext::_nil();
    }
    RTC::ExecutionContextList* get_owned_contexts() override
    {
      note("get_owned_contexts");
      // A sequence result must be a heap object even when it is empty, since the C++ mapping
      // forbids returning null. The caller of the servant, normally the skeleton, takes ownership
      // and frees it.
      return new RTC::ExecutionContextList;
    }
    RTC::ExecutionContextList* get_participating_contexts() override
    {
      note("get_participating_contexts");
      return new RTC::ExecutionContextList;
    }
    RTC::ExecutionContextHandle_t get_context_handle(RTC::ExecutionContext_ptr) override
    {
      note("get_context_handle");
      return -1;
    }

    // DataFlowComponentAction
    RTC::ReturnCode_t on_execute(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_execute", h);
    }
    RTC::ReturnCode_t on_state_update(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_state_update", h);
    }
    RTC::ReturnCode_t on_rate_changed(RTC::ExecutionContextHandle_t h) override
    {
      return note("on_rate_changed", h);
    }

    // RTObject
    RTC::ComponentProfile* get_component_profile() override
    {
      note("get_component_profile");
      // parent is left at its default, nil, which the client checks together with the instance
      // name.
      auto* profile = new RTC::ComponentProfile;
      profile->instance_name = "probe0";
      profile->type_name = "probe";
      return profile;
    }
    RTC::PortServiceList* get_ports() override
    {
      note("get_ports");
      return new RTC::PortServiceList;
    }

    // SDOSystemElement and SDO
    SDOPackage::OrganizationList* get_owned_organizations() override
    {
      note("get_owned_organizations");
      return new SDOPackage::OrganizationList;
    }
    char* get_sdo_id() override
    {
      // Recorded before the throw, so the call counts as dispatched although it ends in an
      // exception.
      note("get_sdo_id");
      // Not in this operation's raises list.
      throw SDOPackage::InterfaceNotImplemented("no id");
    }
    char* get_sdo_type() override
    {
      note("get_sdo_type");
      // The receiver frees the result with string_free, so a literal must be duplicated first.
      return CORBA::string_dup("probe");
    }
    SDOPackage::DeviceProfile* get_device_profile() override
    {
      note("get_device_profile");
      return new SDOPackage::DeviceProfile;
    }
    SDOPackage::ServiceProfileList* get_service_profiles() override
    {
      note("get_service_profiles");
      return new SDOPackage::ServiceProfileList;
    }
    SDOPackage::ServiceProfile* get_service_profile(const char* id) override
    {
      note("get_service_profile");
      // The temporary string lives until the end of the full expression, long enough for the
      // exception to copy the text. For "svc" the client must read "no service svc".
      throw SDOPackage::InvalidParameter((std::string("no service ") + id).c_str());
    }
    SDOPackage::SDOService_ptr get_sdo_service(const char*) override
    {
      note("get_sdo_service");
      return SDOPackage::SDOService::_nil();
    }
    SDOPackage::Configuration_ptr get_configuration() override
    {
      note("get_configuration");
      throw SDOPackage::InterfaceNotImplemented("no configuration");
    }
    SDOPackage::Monitoring_ptr get_monitoring() override
    {
      note("get_monitoring");
      throw SDOPackage::NotAvailable("no monitoring");
    }
    SDOPackage::OrganizationList* get_organizations() override
    {
      note("get_organizations");
      // Not in this operation's raises list.
      throw SDOPackage::InvalidParameter("organizations");
    }
    SDOPackage::NVList* get_status_list() override
    {
      note("get_status_list");
      return new SDOPackage::NVList;
    }
    // This operation does not record itself. If it did, lastCall would find its own query in place
    // of the call that the test wants to see.
    CORBA::Any* get_status(const char* name) override
    {
      if (std::string(name) != "last")
        {
          throw SDOPackage::InvalidParameter(name);
        }
      std::lock_guard<std::mutex> lock(m_mutex);
      // The result is new for each call and belongs to the caller. It is filled under the lock, so
      // no other request can change m_last while its text is being copied.
      auto* value = new CORBA::Any;
      *value <<= m_last.c_str();
      return value;
    }

  private:
    // Formats the handle after the operation name: 1000 gives "on_execute 1000" and -1 gives
    // "on_rate_changed -1". It leaves the locking to the other overload, since std::mutex cannot
    // be locked twice by one thread.
    RTC::ReturnCode_t note(const char* op, long handle)
    {
      return note((std::string(op) + " " + std::to_string(handle)).c_str());
    }
    RTC::ReturnCode_t note(const char* op)
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_last = op;
      return RTC::RTC_OK;
    }

    CORBA::ORB_var m_orb;
    std::mutex m_mutex; // guards m_last: calls arrive on the ORB's request threads
    std::string m_last;
  };

  // A port whose connect fills in an empty connector id and publishes what
  // it read from a nested property, so the caller sees its inout profile
  // changed by the servant.
  class Port : public virtual POA_RTC::PortService
  {
  public:
    RTC::PortProfile* get_port_profile() override { return new RTC::PortProfile; }
    RTC::ConnectorProfileList* get_connector_profiles() override
    {
      return new RTC::ConnectorProfileList;
    }
    RTC::ConnectorProfile* get_connector_profile(const char*) override
    {
      return new RTC::ConnectorProfile;
    }
    RTC::ReturnCode_t connect(RTC::ConnectorProfile& profile) override
    {
      // A default-constructed profile carries an empty id, which asks for one; an id given by the
      // caller is kept.
      if (std::string(profile.connector_id).empty())
        {
          profile.connector_id = "connector-1";
        }
      // Stays 0 if no property named "nested" holds an NVList, and the result is published all the
      // same.
      CORBA::ULong seen = 0;
      for (CORBA::ULong i = 0; i < profile.properties.length(); ++i)
        {
          // The extracted pointer refers to memory inside the property's Any. Only the length is
          // kept, because resizing the list below may move the elements.
          const SDOPackage::NVList* nested = nullptr;
          if (std::string(profile.properties[i].name) == "nested" &&
              (profile.properties[i].value >>= nested))
            {
              seen = nested->length();
            }
        }
      // The new entry goes behind the existing ones. With five properties n is 5, the length
      // becomes 6 and index 5 is filled. Nothing looks for an earlier entry, so connecting twice
      // with one profile appends two.
      CORBA::ULong n = profile.properties.length();
      profile.properties.length(n + 1);
      profile.properties[n].name = "port.nested_seen";
      // Inserted as a ULong, so the client must extract it as a ULong too.
      profile.properties[n].value <<= seen;
      return RTC::RTC_OK;
    }
    RTC::ReturnCode_t disconnect(const char*) override { return RTC::BAD_PARAMETER; }
    RTC::ReturnCode_t disconnect_all() override { return RTC::RTC_OK; }
    RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile&) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t notify_disconnect(const char*) override { return RTC::BAD_PARAMETER; }
  };

  // Both ends of the data-port transport over one stored value.
  struct Store
  {
    std::mutex mutex; // guards data: put and get run on request threads
    Corbel::CdrData data;
  };

  // The receiving end: a value put here replaces the stored one and is what OutPort hands out
  // next, since serve gives both servants the same Store.
  class InPort : public virtual POA_Corbel::InPortCdr
  {
  public:
    explicit InPort(std::shared_ptr<Store> store) : m_store(std::move(store)) {}
    Corbel::PortStatus put(const Corbel::CdrData& data) override
    {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      // Sequence assignment copies the octets. That is needed because the argument belongs to the
      // caller and is gone after the call.
      m_store->data = data;
      return Corbel::PORT_OK;
    }
  private:
    std::shared_ptr<Store> m_store;
  };

  // The sending end. Reading does not remove the value, so repeated calls return the same octets
  // until the next put.
  class OutPort : public virtual POA_Corbel::OutPortCdr
  {
  public:
    explicit OutPort(std::shared_ptr<Store> store) : m_store(std::move(store)) {}
    Corbel::PortStatus get(Corbel::CdrData_out data) override
    {
      std::lock_guard<std::mutex> lock(m_store->mutex);
      // An out parameter of variable length must be allocated by the servant, even if the value is
      // empty; the caller takes it over. The status below is worked out under the same lock, so it
      // always fits the octets returned.
      data = new Corbel::CdrData(m_store->data);
      return m_store->data.length() == 0 ? Corbel::BUFFER_EMPTY : Corbel::PORT_OK;
    }
  private:
    std::shared_ptr<Store> m_store;
  };

  // Answers requests with replies that no typed servant would send: enum
  // numbers past the last enumerator and user exceptions that the operation
  // does not list. It shows how the generated client code decodes them.
  class WireFaker : public PortableServer::DynamicImplementation
  {
  public:
    // The ORB is kept because invoke needs it to create the argument list.
    explicit WireFaker(CORBA::ORB_ptr orb) : m_orb(CORBA::ORB::_duplicate(orb)) {}

    void invoke(CORBA::ServerRequest_ptr request) override
    {
      // None of the faked operations takes arguments; the request owns the
      // list from here on.
      CORBA::NVList_ptr args;
      // The dynamic skeleton interface requires arguments() to be called before set_result(), even
      // when the operation has none, hence the empty list.
      m_orb->create_list(0, args);
      request->arguments(args);
      const std::string op = request->operation();
      static const std::map<std::string, CORBA::ULong> numbers = {
        {"start", 5},          // ReturnCode_t PRECONDITION_NOT_MET
        {"stop", 6},           // one past ReturnCode_t
        {"get_kind", 3},       // one past ExecutionKind
        {"get_dependency", 2}, // DependencyType NO_DEPENDENCY
      };
      CORBA::Any reply;
      auto number = numbers.find(op);
      if (number != numbers.end())
        {
          // CDR encodes an enum as an unsigned long, so a ULong result has exactly the form the
          // stub expects for an enum, without the limit that a typed servant's return value would
          // have. For "stop" the client receives the number 6.
          reply <<= number->second;
          request->set_result(reply);
        }
      else if (op == "get_monitoring")
        {
          // Unlike a throw in a typed servant, this puts the exception into the reply with no
          // operation-specific skeleton in between, so it is up to the client's stub to accept or
          // refuse it.
          reply <<= SDOPackage::InterfaceNotImplemented("faked monitoring");
          request->set_exception(reply);
        }
      else if (op == "get_sdo_type")
        {
          reply <<= SDOPackage::InvalidParameter("faked type");
          request->set_exception(reply);
        }
      else if (op == "is_running")
        {
          reply <<= SDOPackage::NotAvailable("faked running");
          request->set_exception(reply);
        }
      else
        {
          // Any operation outside the faked set ends as a system exception at the client and not
          // as an empty reply.
          throw CORBA::BAD_OPERATION();
        }
    }

    // The POA asks for this ID, for example when it makes a reference. It names ExecutionContext
    // alone, so clients that treat the faker as an SDO or an Organization must use an unchecked
    // narrow. The caller frees the string.
    char* _primary_interface(const PortableServer::ObjectId&, PortableServer::POA_ptr) override
    {
      return CORBA::string_dup(RTC::ExecutionContext::_PD_repoId);
    }

  private:
    CORBA::ORB_var m_orb;
  };

  // Activates a servant in the POA, which then owns it.
  CORBA::Object_ptr activate(PortableServer::POA_ptr poa, PortableServer::ServantBase* servant)
  {
    // Activation makes the POA hold its own count on the servant. Dropping the creator's count
    // right after it leaves the POA as the sole owner; dropping it before would destroy the
    // servant. The returned reference belongs to the caller.
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    servant->_remove_ref();
    return poa->id_to_reference(id);
  }

  // The server's whole life: the servants are activated, the POA manager is opened, the references
  // are announced, and then the ORB runs until the component's exit is called.
  int serve()
  {
    CORBA::ORB_var orb = startOrb();
    CORBA::Object_var poaObj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObj);

    auto* component = new Component(orb);
    // Activated by hand and not through activate(), because the object ID is needed again for the
    // second reference below.
    PortableServer::ObjectId_var componentId = poa->activate_object(component);
    component->_remove_ref();
    CORBA::Object_var componentRef = poa->id_to_reference(componentId);
    // The same object behind a reference that only says LightweightRTObject.
    CORBA::Object_var lightweightRef =
      poa->create_reference_with_id(componentId, RTC::LightweightRTObject::_PD_repoId);

    // Owned jointly by the two port servants, so it lasts as long as either of them.
    auto store = std::make_shared<Store>();
    CORBA::Object_var portRef = activate(poa, new Port);
    CORBA::Object_var inRef = activate(poa, new InPort(store));
    CORBA::Object_var outRef = activate(poa, new OutPort(store));
    CORBA::Object_var fakerRef = activate(poa, new WireFaker(orb));

    // A new POA manager holds requests back. It is activated before the references are announced,
    // so that a client's first call is served at once.
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();

    testkit::announceReferences(orb, {{"component", componentRef},
                                      {"lightweight", lightweightRef},
                                      {"port", portRef},
                                      {"inport", inRef},
                                      {"outport", outRef},
                                      {"faker", fakerRef}});

    // Blocks until Component::exit shuts the ORB down; destroy then frees what the ORB still holds
    // before the process returns 0.
    orb->run();
    orb->destroy();
    return 0;
  }

  // The client side: the server child with the references it published,
  // reached through the test ORB (testkit), which is set up before and
  // destroyed after this environment.
  class Remote : public testkit::ServerEnvironment
  {
  public:
    // The argument must match the one main looks for, or the child would run the tests itself
    // instead of serving.
    Remote() : ServerEnvironment("--serve") {}

  protected:
    // The component's exit operation shuts the server's ORB down.
    void stopServer(testkit::ServerChild& server) override
    {
      // Exceptions are caught and reported as a failure, so a server that is already gone does not
      // throw out of the environment's teardown.
      try
        {
          RTC::LightweightRTObject_var component =
            RTC::LightweightRTObject::_narrow(server.ref("component"));
          EXPECT_EQ(component->exit(), RTC::RTC_OK);
        }
      catch (const CORBA::Exception& e)
        {
          ADD_FAILURE() << "exit of the server's component raised " << e._name();
        }
    }
  };

  // Returns an owning _var, so the usual form as<I>(obj)->op() keeps the narrowed reference alive
  // until the call has ended and then releases it.
  template <class I>
  typename I::_var_type as(CORBA::Object_ptr obj)
  {
    return I::_narrow(obj);
  }

  // _narrow yields nil for an object that does not support the interface. The _var releases the
  // reference when there is one. As a plain function template it also converts to the function
  // pointer stored in the narrowing table.
  template <class I>
  bool narrows(CORBA::Object_ptr obj)
  {
    typename I::_var_type narrowed = I::_narrow(obj);
    return !CORBA::is_nil(narrowed);
  }

  // Asks the server, over the wire, for the name of the operation recorded last. text points into
  // the Any, so it is turned into a std::string before last is destroyed. An Any that holds no
  // string gives an empty result, which matches no expected call.
  std::string lastCall()
  {
    CORBA::Any_var last = as<SDOPackage::SDO>(Remote::ref("component"))->get_status("last");
    const char* text = nullptr;
    return (last.in() >>= text) ? text : "";
  }

  // Returns the first entry with this name, or null if there is none. The pointer refers into the
  // list and is valid only until the list is resized, reassigned or destroyed.
  const SDOPackage::NameValue* find(const SDOPackage::NVList& list, const char* name)
  {
    for (CORBA::ULong i = 0; i < list.length(); ++i)
      {
        if (std::string(list[i].name) == name)
          {
            return &list[i];
          }
      }
    return nullptr;
  }
}

// Both directions are checked: the interfaces that the component inherits must narrow, and
// unrelated ones must give nil and not an exception.
TEST(IdlRemote, ComponentNarrowsToItsAncestorsOnly)
{
  using Narrow = bool (*)(CORBA::Object_ptr);
  struct Case
  {
    const char* interface;
    Narrow narrow;
    bool expected;
  };
  const std::vector<Case> cases = {
    {"Corbel::DataFlowComponent", narrows<Corbel::DataFlowComponent>, true},
    {"RTC::RTObject", narrows<RTC::RTObject>, true},
    {"RTC::DataFlowComponent", narrows<RTC::DataFlowComponent>, true},
    {"RTC::LightweightRTObject", narrows<RTC::LightweightRTObject>, true},
    {"SDOPackage::SDO", narrows<SDOPackage::SDO>, true},
    {"RTC::DataFlowComponentAction", narrows<RTC::DataFlowComponentAction>, true},
    {"RTC::ComponentAction", narrows<RTC::ComponentAction>, true},
    {"SDOPackage::SDOSystemElement", narrows<SDOPackage::SDOSystemElement>, true},
    {"RTC::ExecutionContext", narrows<RTC::ExecutionContext>, false},
    {"RTC::PortService", narrows<RTC::PortService>, false},
    {"SDOPackage::SDOService", narrows<SDOPackage::SDOService>, false},
    {"SDOPackage::Configuration", narrows<SDOPackage::Configuration>, false},
    {"RTC::Fsm", narrows<RTC::Fsm>, false},
    {"RTC::MultiModeObject", narrows<RTC::MultiModeObject>, false},
    {"Corbel::ExtTrigExecutionContextService", narrows<Corbel::ExtTrigExecutionContextService>,
     false},
    {"Vela::Manager", narrows<Vela::Manager>, false},
    {"Corbel::InPortCdr", narrows<Corbel::InPortCdr>, false},
  };
  // The second reference names only LightweightRTObject, so every narrowing
  // to a more derived interface asks the object.
  for (const char* which : {"component", "lightweight"})
    {
      for (const auto& c : cases)
        {
          EXPECT_EQ(c.narrow(Remote::ref(which)), c.expected) << which << " as " << c.interface;
        }
    }

  // The port is an SDOService but no component, the reverse of the component's result, so the
  // answers really depend on the object.
  EXPECT_TRUE(narrows<SDOPackage::SDOService>(Remote::ref("port")));
  EXPECT_FALSE(narrows<RTC::LightweightRTObject>(Remote::ref("port")));
  EXPECT_FALSE(narrows<Corbel::DataFlowComponent>(Remote::ref("port")));
}

// Each call goes through the stub of a different ancestor, and the server is then asked which
// operation it ran. The recorded text includes the handle, so a wrong argument is caught as well
// as a wrong operation.
TEST(IdlRemote, EveryAncestorsOperationsReachTheServant)
{
  CORBA::Object_ptr obj = Remote::ref("component");
  struct Case
  {
    std::function<void()> call;
    const char* expected;
  };
  // The handles include both a negative one and the smallest 32-bit value. That is written as
  // -2147483647 - 1 because 2147483648 does not fit an int, so its negation would have a wider
  // type.
  const std::vector<Case> cases = {
    {[&] { EXPECT_EQ(as<RTC::DataFlowComponentAction>(obj)->on_execute(1000), RTC::RTC_OK); },
     "on_execute 1000"},
    {[&] { as<RTC::DataFlowComponent>(obj)->on_rate_changed(-1); }, "on_rate_changed -1"},
    {[&] { as<RTC::ComponentAction>(obj)->on_activated(-2147483647 - 1); },
     "on_activated -2147483648"},
    {[&] { EXPECT_EQ(as<RTC::LightweightRTObject>(obj)->initialize(), RTC::RTC_OK); },
     "initialize"},
    {[&] {
       RTC::ExecutionContext_var ec = as<RTC::LightweightRTObject>(obj)->get_context(7);
       EXPECT_TRUE(CORBA::is_nil(ec));
     },
     "get_context 7"},
    {[&] {
       RTC::ComponentProfile_var profile = as<RTC::RTObject>(obj)->get_component_profile();
       EXPECT_STREQ(profile->instance_name, "probe0");
       EXPECT_TRUE(CORBA::is_nil(profile->parent));
     },
     "get_component_profile"},
    {[&] {
       SDOPackage::OrganizationList_var orgs =
         as<SDOPackage::SDOSystemElement>(obj)->get_owned_organizations();
     },
     "get_owned_organizations"},
    {[&] {
       CORBA::String_var type = as<Corbel::DataFlowComponent>(obj)->get_sdo_type();
       EXPECT_STREQ(type, "probe");
     },
     "get_sdo_type"},
  };
  for (const auto& c : cases)
    {
      c.call();
      // Must directly follow the call, as the server remembers one operation only. The servant
      // records it before replying, so the answer cannot be out of date.
      EXPECT_EQ(lastCall(), c.expected);
    }
}

// An unchecked narrow builds a stub of the wanted type without asking the object. The request thus
// really reaches a servant whose skeleton does not know the operation and must answer
// BAD_OPERATION.
TEST(IdlRemote, OperationsOfOtherInterfacesAreNotDispatched)
{
  RTC::ExecutionContext_var notAContext =
    RTC::ExecutionContext::_unchecked_narrow(Remote::ref("component"));
  EXPECT_THROW(notAContext->get_rate(), CORBA::BAD_OPERATION);
  RTC::RTObject_var notAComponent = RTC::RTObject::_unchecked_narrow(Remote::ref("port"));
  // The block takes the result into a _var, so a list returned against expectation is freed.
  EXPECT_THROW({ RTC::PortServiceList_var ports = notAComponent->get_ports(); },
               CORBA::BAD_OPERATION);
  // The object behind "outport" has get but no put, although it works on the same store as the in
  // port.
  Corbel::InPortCdr_var notAnInPort = Corbel::InPortCdr::_unchecked_narrow(Remote::ref("outport"));
  EXPECT_THROW(notAnInPort->put(Corbel::CdrData()), CORBA::BAD_OPERATION);
}

namespace
{
  // The outcome of one call that ends in an exception.
  struct Raised
  {
    std::string kind;
    std::string description;
    CORBA::ULong minor = 0;
  };

  // Turns an exception into plain data that a table can compare. CORBA::Exception is the base of
  // all the others, so its handler must stay last or it would catch them first and lose the
  // description and minor code.
  Raised raisedBy(const std::function<void()>& call)
  {
    try
      {
        call();
      }
    catch (const SDOPackage::InterfaceNotImplemented& e)
      {
        return {"InterfaceNotImplemented", e.description.in()};
      }
    catch (const SDOPackage::InvalidParameter& e)
      {
        return {"InvalidParameter", e.description.in()};
      }
    catch (const SDOPackage::NotAvailable& e)
      {
        return {"NotAvailable", e.description.in()};
      }
    catch (const SDOPackage::InternalError& e)
      {
        return {"InternalError", e.description.in()};
      }
    catch (const CORBA::UNKNOWN& e)
      {
        return {"UNKNOWN", "", e.minor()};
      }
    catch (const CORBA::Exception& e)
      {
        return {e._name(), ""};
      }
    // Reached if the call returned normally. The word equals no expected kind, so a missing
    // exception fails the comparison.
    return {"nothing", ""};
  }
}

TEST(IdlRemote, UserExceptionsArriveOnlyWhereListed)
{
  SDOPackage::SDO_var component = SDOPackage::SDO::_narrow(Remote::ref("component"));
  // Unchecked, because the faker presents itself as an ExecutionContext only and a checked narrow
  // to SDO would give nil.
  SDOPackage::SDO_var fakeSdo = SDOPackage::SDO::_unchecked_narrow(Remote::ref("faker"));
  RTC::ExecutionContext_var fakeContext =
    RTC::ExecutionContext::_unchecked_narrow(Remote::ref("faker"));
  struct Case
  {
    const char* what;
    std::function<void()> call;
    Raised expected;
  };
  // Calls on component end in exceptions thrown by a typed servant; calls on the two fake stubs
  // get theirs straight from a reply. An exception the operation lists keeps its type and text
  // both ways. An unlisted one becomes UNKNOWN with the same minor code both ways, so the client
  // cannot tell which side replaced it.
  const std::vector<Case> cases = {
    {"listed, thrown by a servant",
     [&] { SDOPackage::Configuration_var c = component->get_configuration(); },
     {"InterfaceNotImplemented", "no configuration"}},
    {"listed, thrown by a servant",
     [&] { SDOPackage::ServiceProfile_var p = component->get_service_profile("svc"); },
     {"InvalidParameter", "no service svc"}},
    {"listed, thrown by a servant",
     [&] { SDOPackage::Monitoring_var m = component->get_monitoring(); },
     {"NotAvailable", "no monitoring"}},
    {"listed, in a reply",
     [&] { SDOPackage::Monitoring_var m = fakeSdo->get_monitoring(); },
     {"InterfaceNotImplemented", "faked monitoring"}},
    {"unlisted, thrown by a servant",
     [&] { CORBA::String_var id = component->get_sdo_id(); },
     {"UNKNOWN", "", unlistedUserExceptionMinor}},
    {"unlisted, thrown by a servant",
     [&] { SDOPackage::OrganizationList_var o = component->get_organizations(); },
     {"UNKNOWN", "", unlistedUserExceptionMinor}},
    {"unlisted, in a reply",
     [&] { CORBA::String_var type = fakeSdo->get_sdo_type(); },
     {"UNKNOWN", "", unlistedUserExceptionMinor}},
    {"in a reply to an operation that lists none",
     [&] { fakeContext->is_running(); },
     {"UNKNOWN", "", unlistedUserExceptionMinor}},
  };
  for (const auto& c : cases)
    {
      Raised got = raisedBy(c.call);
      EXPECT_EQ(got.kind, c.expected.kind) << c.what;
      EXPECT_EQ(got.description, c.expected.description) << c.what;
      // Also compared for user exceptions, where both sides are 0.
      EXPECT_EQ(got.minor, c.expected.minor) << c.what;
    }
}

TEST(IdlRemote, EnumReplyPastTheLastEnumeratorIsRefused)
{
  RTC::ExecutionContext_var context =
    RTC::ExecutionContext::_unchecked_narrow(Remote::ref("faker"));
  SDOPackage::Organization_var organization =
    SDOPackage::Organization::_unchecked_narrow(Remote::ref("faker"));

  // Valid numbers come first: 5 and 2 decode to their enumerators. This shows that the faked
  // replies are well formed, so the refusals below are due to the number alone.
  EXPECT_EQ(context->start(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(organization->get_dependency(), SDOPackage::NO_DEPENDENCY);

  // The faker answers stop with 6 and get_kind with 3, each one past its enum's last enumerator.
  const std::vector<std::function<void()>> refused = {
    [&] { context->stop(); },
    [&] { context->get_kind(); },
  };
  for (const auto& call : refused)
    {
      // Written out instead of using EXPECT_THROW because the minor code has to be read from the
      // exception.
      try
        {
          call();
          // Reached only if the call returned. The failure is not fatal, so the other call is
          // still tried.
          ADD_FAILURE() << "a bad enum number was accepted";
        }
      catch (const CORBA::MARSHAL& e)
        {
          EXPECT_EQ(e.minor(), invalidEnumMinor);
        }
    }
}

TEST(IdlRemote, ConnectReturnsTheProfileAsThePortLeftIt)
{
  // The same servant class, once across the wire and once in this process,
  // where the call reaches the servant without marshalling.
  auto* local = new Port;
  PortableServer::POA_var poa = local->_default_POA();
  PortableServer::ObjectId_var localId = poa->activate_object(local);
  // The servant is already active, so this returns a reference to that object and does not
  // activate a second one. The count dropped next is the creator's; the POA keeps the servant
  // alive until deactivate_object at the end.
  RTC::PortService_var localPort = local->_this();
  local->_remove_ref();

  RTC::PortService_var remotePort = RTC::PortService::_narrow(Remote::ref("port"));
  // One set of checks for both ports: a client must not be able to tell from the inout profile
  // whether the port is remote or local.
  for (RTC::PortService_ptr port : {remotePort.in(), localPort.in()})
    {
      RTC::ConnectorProfile profile;
      profile.name = "link";
      profile.ports.length(1);
      // Assigning a _ptr to a sequence element hands over ownership, while port is only borrowed
      // from its _var, so it is duplicated first.
      profile.ports[0] = RTC::PortService::_duplicate(port);
      EXPECT_EQ(port->connect(profile), RTC::RTC_OK);
      EXPECT_STREQ(profile.connector_id, "connector-1");
      EXPECT_STREQ(profile.name, "link");
      ASSERT_EQ(profile.ports.length(), 1u);
      EXPECT_TRUE(profile.ports[0]->_is_equivalent(port));
      EXPECT_NE(find(profile.properties, "port.nested_seen"), nullptr);

      // The second call on the same profile covers the other branch of Port::connect: an id that
      // is already set must come back unchanged.
      profile.connector_id = "given";
      port->connect(profile);
      EXPECT_STREQ(profile.connector_id, "given");
    }

  poa->deactivate_object(localId);
}

// Sends lists, structs, a union, a TypeCode and an object reference inside Anys through connect.
// The profile is an inout parameter, so what is read afterwards was decoded by the server, encoded
// again and decoded here.
TEST(IdlRemote, NestedValuesInAnNVListRoundTrip)
{
  SDOPackage::NVList nested;
  nested.length(2);
  nested[0].name = "inner";
  // The cast fixes the IDL type that the Any carries; extraction below has to ask for the same
  // type, CORBA::Long.
  nested[0].value <<= CORBA::Long(42);
  SDOPackage::NVList deeper;
  deeper.length(1);
  deeper[0].name = "x";
  deeper[0].value <<= CORBA::Double(0.5);
  nested[1].name = "deeper";
  // Insertion copies the list as it is now, so deeper must be complete before this line; the same
  // goes for nested when it enters the profile.
  nested[1].value <<= deeper;

  SDOPackage::ConfigurationSet set;
  set.id = "default";
  set.description = "the first set";
  set.configuration_data.length(1);
  set.configuration_data[0].name = "rate";
  set.configuration_data[0].value <<= "1.0";

  SDOPackage::RangeType range;
  // min and max are unions: setting a member through its accessor also selects it. The two ends
  // deliberately use different members, short and float.
  range.min.short_value(-1);
  range.max.float_value(1.5f);
  range.min_inclusive = true;
  range.max_inclusive = false;
  SDOPackage::Parameter parameter;
  parameter.name = "gain";
  // The member takes over the reference it is given, so the shared constant is duplicated first.
  parameter.type = CORBA::TypeCode::_duplicate(CORBA::_tc_double);
  // Stores a copy of range and sets the discriminator to RANGE, which is checked after the round
  // trip.
  parameter.allowed_values.allowed_range(range);

  // owner is not set and so stays nil, to show that a nil reference inside a struct survives the
  // trip.
  RTC::ExecutionContextProfile context;
  context.kind = RTC::EVENT_DRIVEN;
  context.rate = 0.5;

  RTC::RTObject_var component = as<RTC::RTObject>(Remote::ref("component"));
  RTC::ConnectorProfile profile;
  profile.properties.length(5);
  profile.properties[0].name = "nested";
  profile.properties[0].value <<= nested;
  profile.properties[1].name = "set";
  profile.properties[1].value <<= set;
  profile.properties[2].name = "parameter";
  profile.properties[2].value <<= parameter;
  profile.properties[3].name = "ref";
  // in() lends the reference without giving up ownership; the insertion makes its own duplicate.
  profile.properties[3].value <<= component.in();
  profile.properties[4].name = "context";
  profile.properties[4].value <<= context;

  RTC::PortService_var port = RTC::PortService::_narrow(Remote::ref("port"));
  ASSERT_EQ(port->connect(profile), RTC::RTC_OK);
  const SDOPackage::NVList& back = profile.properties;
  // Returns an empty Any for an absent property. Extraction from it fails, so a lost entry shows
  // up as a failed assertion and not as a null pointer access.
  auto valueOf = [&](const char* name) -> const CORBA::Any& {
    static const CORBA::Any missing;
    const SDOPackage::NameValue* entry = find(back, name);
    return entry ? entry->value : missing;
  };

  // The servant itself decoded the nested list.
  CORBA::ULong seenLength = 0;
  ASSERT_TRUE(valueOf("port.nested_seen") >>= seenLength);
  EXPECT_EQ(seenLength, 2u);

  const SDOPackage::NVList* nestedBack = nullptr;
  // The extracted pointers here and below refer into the Anys of profile, so profile must not be
  // changed or destroyed while they are in use.
  ASSERT_TRUE(valueOf("nested") >>= nestedBack);
  ASSERT_EQ(nestedBack->length(), 2u);
  CORBA::Long inner = 0;
  ASSERT_TRUE((*nestedBack)[0].value >>= inner);
  EXPECT_EQ(inner, 42);
  const SDOPackage::NVList* deeperBack = nullptr;
  ASSERT_TRUE((*nestedBack)[1].value >>= deeperBack);
  CORBA::Double x = 0;
  ASSERT_TRUE((*deeperBack)[0].value >>= x);
  EXPECT_EQ(x, 0.5);

  const SDOPackage::ConfigurationSet* setBack = nullptr;
  ASSERT_TRUE(valueOf("set") >>= setBack);
  EXPECT_STREQ(setBack->id, "default");
  EXPECT_STREQ(setBack->description, "the first set");
  const char* rate = nullptr;
  ASSERT_TRUE(setBack->configuration_data[0].value >>= rate);
  EXPECT_STREQ(rate, "1.0");

  const SDOPackage::Parameter* parameterBack = nullptr;
  ASSERT_TRUE(valueOf("parameter") >>= parameterBack);
  EXPECT_TRUE(parameterBack->type->equivalent(CORBA::_tc_double));
  // Asserted before the range is read, because the accessor is valid only while the union holds
  // that member.
  ASSERT_EQ(parameterBack->allowed_values._d(), SDOPackage::RANGE);
  EXPECT_EQ(parameterBack->allowed_values.allowed_range().min.short_value(), -1);
  EXPECT_EQ(parameterBack->allowed_values.allowed_range().max.float_value(), 1.5f);

  // The Any keeps ownership of the extracted reference, so it goes into a plain _ptr; a _var would
  // release it a second time.
  RTC::RTObject_ptr refBack = RTC::RTObject::_nil();
  ASSERT_TRUE(valueOf("ref") >>= refBack);
  EXPECT_TRUE(refBack->_is_equivalent(Remote::ref("component")));

  const RTC::ExecutionContextProfile* contextBack = nullptr;
  ASSERT_TRUE(valueOf("context") >>= contextBack);
  EXPECT_EQ(contextBack->kind, RTC::EVENT_DRIVEN);
  EXPECT_EQ(contextBack->rate, 0.5);
  EXPECT_TRUE(CORBA::is_nil(contextBack->owner));
}

// Two values pass through the one store: four octets including 0 and 0xff, then none. The empty
// one must replace the earlier four, so the second get has to report BUFFER_EMPTY with length 0.
TEST(IdlRemote, DataPortValuesTravelAsOctets)
{
  Corbel::InPortCdr_var in = Corbel::InPortCdr::_narrow(Remote::ref("inport"));
  Corbel::OutPortCdr_var out = Corbel::OutPortCdr::_narrow(Remote::ref("outport"));

  for (const std::vector<CORBA::Octet>& bytes :
       {std::vector<CORBA::Octet>{0, 1, 2, 0xff}, std::vector<CORBA::Octet>{}})
    {
      // The sender's bytes are lent to the sequence, not copied or freed.
      std::vector<CORBA::Octet> buffer = bytes;
      // The arguments are maximum, length, buffer and release flag; for the first value they are
      // 4, 4, the buffer and false. buffer is declared before data and so outlives it, as a lent
      // buffer must.
      Corbel::CdrData data(static_cast<CORBA::ULong>(buffer.size()),
                           static_cast<CORBA::ULong>(buffer.size()), buffer.data(), false);
      EXPECT_EQ(in->put(data), Corbel::PORT_OK);

      Corbel::CdrData_var got;
      Corbel::PortStatus status = out->get(got.out());
      EXPECT_EQ(status, bytes.empty() ? Corbel::BUFFER_EMPTY : Corbel::PORT_OK);
      // The loop takes its bound from got but also indexes bytes, so a different length must stop
      // the test here.
      ASSERT_EQ(got->length(), bytes.size());
      for (CORBA::ULong i = 0; i < got->length(); ++i)
        {
          EXPECT_EQ(got[i], bytes[i]);
        }
    }
}

int main(int argc, char** argv)
{
  // Checked before GoogleTest is initialised, so the server child neither reads test options nor
  // runs any test.
  if (argc > 1 && std::string(argv[1]) == "--serve")
    {
      return serve();
    }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Remote);
  // GoogleTest owns the registered environment and tears it down within this call, which is when
  // the server is told to exit. The result becomes the exit code, by which the caller sees a
  // failure.
  return RUN_ALL_TESTS();
}
