// A data-flow component written as its author would, against the
// component's documented signatures: every user hook overridden, typed
// ports and a bound parameter, and the component's public operations taken
// with their exact types. Compiled only.

#include <vela/ConfigAdmin.h>
#include <vela/CorbaPort.h>
#include <vela/DataFlowComponentBase.h>
#include <vela/InPort.h>
#include <vela/Manager.h>
#include <vela/OutPort.h>
#include <vela/RTObject.h>
#include <vela/detail/PortAdmin.h>
#include <vela/idl/BasicDataType.hh>

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include <string>
#include <vector>

namespace signatures
{
  using RTC::ReturnCode_t;
  using RTC::RTObject_impl;
  using UniqueId = RTC::ExecutionContextHandle_t;

  // The input path is sample in, scaled sample out: the ports are built over m_in and m_out in the
  // constructor, onInitialize hands them to the component, and onExecute then reads m_in,
  // multiplies by m_gain and writes m_out. Each hook is marked override, so a hook whose name,
  // parameter or result type no longer matches the base stops compiling instead of quietly
  // becoming a new function that nobody calls.
  class Author : public RTC::DataFlowComponentBase
  {
  public:
    // Members are initialised in declaration order, not in the order listed here. m_in and m_out
    // are declared ahead of the ports that take them, so each port receives a variable that
    // already exists; keep that order when adding a port. The second input passes seven arguments
    // where the first passes two, so both the short and the full form of the InPort constructor
    // are used.
    explicit Author(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_inIn("in", m_in),
        m_inDefaults("in2", m_in, 8, false, false, 0, 0),
        m_outOut("out", m_out),
        m_service("service")
    {
    }

    // RTC_OK is returned whatever the calls before it report: the bool results of addInPort,
    // addOutPort and addPort are dropped. A component that must not start without its ports would
    // have to test them here.
    ReturnCode_t onInitialize() override
    {
      // The name given here repeats the one passed to the port's constructor. The two are separate
      // string literals that the compiler does not compare, so change them together.
      addInPort("in", m_inIn);
      addOutPort("out", m_outOut);
      registerInPort("in2", m_inDefaults);
      // Both a PortBase& and a CorbaPort& overload of addPort exist; m_service is a CorbaPort, so
      // the exact match is chosen over the conversion to the base.
      addPort(m_service);
      // The default is given as text and turned into an int by stringTo<int>, which must suit the
      // type of m_gain. The text \"1\" agrees with the member's own initial value of 1, so the
      // gain is the same before and after binding.
      bindParameter("gain", m_gain, "1", plinth::stringTo<int>);
      return RTC::RTC_OK;
    }
    ReturnCode_t onFinalize() override { return RTC::RTC_OK; }
    // The qualified call reaches the base implementation directly, without virtual dispatch; an
    // unqualified onStartup(ec_id) would call this override again without end. It also requires
    // the base hook to be accessible to a derived class. onShutdown follows the same pattern.
    ReturnCode_t onStartup(UniqueId ec_id) override { return RTObject_impl::onStartup(ec_id); }
    ReturnCode_t onShutdown(UniqueId ec_id) override { return RTObject_impl::onShutdown(ec_id); }
    ReturnCode_t onActivated(UniqueId) override { return RTC::RTC_OK; }
    ReturnCode_t onDeactivated(UniqueId) override { return RTC::RTC_OK; }
    // A call with nothing new to read writes nothing and still returns RTC_OK, so an idle cycle is
    // not an error. The context handle is left unnamed because the result does not depend on it.
    ReturnCode_t onExecute(UniqueId) override
    {
      // The && stops at the first false, so read() runs only when isNew() has reported data, and
      // m_in is used only after read() has succeeded. Swapping the two would read on each cycle,
      // even without new data.
      if (m_inIn.isNew() && m_inIn.read())
        {
          // With 5 read into m_in.data and a gain of 3, m_out.data becomes 15; with the initial
          // gain of 1 the value passes through unchanged. Only data is assigned, so the rest of
          // m_out keeps what it held. The assignment must come before write(), which takes no
          // argument and relies on the variable the port was built over.
          m_out.data = m_in.data * m_gain;
          m_outOut.write();
        }
      return RTC::RTC_OK;
    }
    ReturnCode_t onAborting(UniqueId) override { return RTC::RTC_OK; }
    ReturnCode_t onError(UniqueId) override { return RTC::RTC_OK; }
    ReturnCode_t onReset(UniqueId) override { return RTC::RTC_OK; }
    ReturnCode_t onStateUpdate(UniqueId) override { return RTC::RTC_OK; }
    ReturnCode_t onRateChanged(UniqueId) override { return RTC::RTC_OK; }

  private:
    RTC::TimedLong m_in;
    RTC::InPort<RTC::TimedLong> m_inIn;
    // This port is built over the same m_in as the port above it. onExecute reads only through
    // m_inIn; a read through this port as well would share the one variable.
    RTC::InPort<RTC::TimedLong> m_inDefaults;
    RTC::TimedLong m_out;
    RTC::OutPort<RTC::TimedLong> m_outOut;
    RTC::CorbaPort m_service;
    // The initialiser gives onExecute a defined factor even if it runs before the parameter has
    // been bound.
    int m_gain = 1;
  };

  // The usual module entry: factory registration with the documented
  // creation and deletion functions.
  void AuthorInit(RTC::Manager* manager)
  {
    // Keys and values alternate, so the entries must stay in pairs: implementation_id goes with
    // Author and type_name goes with Author. Inserting a single string would shift each later key
    // into a value's place.
    const char* const spec[] = {"implementation_id", "Author", "type_name", "Author", "", ""};
    plinth::Properties profile(spec);
    // The profile is a named variable because registerFactory takes a non-const Properties&, to
    // which a temporary cannot bind. Create and Delete are instantiated for the same class, so
    // that what one makes the other knows how to destroy.
    manager->registerFactory(profile, RTC::Create<Author>, RTC::Delete<Author>);
  }

  // Nothing is called here. Initialising a typed member pointer compiles only if parameters,
  // result and const agree, and only if the member is public, since this is a free function. A
  // member inherited by C also passes, because a pointer to a base member converts to one of the
  // derived class. The maybe_unused marks keep the unread variables from raising warnings.
  void componentMembers()
  {
    using C = RTObject_impl;
    using RTC::ExecutionContextHandle_t;
    // Life cycle and contexts.
    [[maybe_unused]] bool (C::*readAll)() = &C::readAll;
    [[maybe_unused]] bool (C::*writeAll)() = &C::writeAll;
    // Default arguments are not part of a function's type, so this pins the two bool parameters
    // but says nothing about whether a shorter call is accepted.
    [[maybe_unused]] void (C::*setReadAll)(bool, bool) = &C::setReadAll;
    [[maybe_unused]] void (C::*setWriteAll)(bool, bool) = &C::setWriteAll;
    [[maybe_unused]] void (C::*finalizePorts)() = &C::finalizePorts;
    [[maybe_unused]] ExecutionContextHandle_t (C::*bindContext)(RTC::ExecutionContext_ptr) =
      &C::bindContext;
    [[maybe_unused]] RTC::ExecutionContext_ptr (C::*getExecutionContext)(ExecutionContextHandle_t) =
      &C::getExecutionContext;
    [[maybe_unused]] double (C::*getExecutionRate)(ExecutionContextHandle_t) = &C::getExecutionRate;
    [[maybe_unused]] ReturnCode_t (C::*setExecutionRate)(ExecutionContextHandle_t, double) =
      &C::setExecutionRate;
    [[maybe_unused]] bool (C::*isOwnExecutionContext)(ExecutionContextHandle_t) =
      &C::isOwnExecutionContext;
    [[maybe_unused]] ReturnCode_t (C::*activate)(ExecutionContextHandle_t) = &C::activate;
    [[maybe_unused]] ReturnCode_t (C::*deactivate)(ExecutionContextHandle_t) = &C::deactivate;
    [[maybe_unused]] ReturnCode_t (C::*reset)(ExecutionContextHandle_t) = &C::reset;
    [[maybe_unused]] void (C::*finalizeContexts)() = &C::finalizeContexts;

    // Profile and properties.
    [[maybe_unused]] const char* (C::*getInstanceName)() = &C::getInstanceName;
    [[maybe_unused]] const char* (C::*getTypeName)() = &C::getTypeName;
    [[maybe_unused]] const char* (C::*getCategory)() = &C::getCategory;
    [[maybe_unused]] void (C::*setInstanceName)(const char*) = &C::setInstanceName;
    // The list is returned by value, so a caller owns its copy; a change to a reference result
    // would not match this type.
    [[maybe_unused]] std::vector<std::string> (C::*getNamingNames)() = &C::getNamingNames;
    // A const on a by-value parameter is dropped from the function's type, so this line matches
    // whether or not the declaration carries it.
    [[maybe_unused]] void (C::*setObjRef)(const RTC::RTObject_ptr) = &C::setObjRef;
    [[maybe_unused]] void (C::*setProperties)(const plinth::Properties&) = &C::setProperties;
    // The result is a non-const reference, so a caller can change the properties in place, while
    // setProperties only reads its argument.
    [[maybe_unused]] plinth::Properties& (C::*getProperties)() = &C::getProperties;
    [[maybe_unused]] void (C::*updateParameters)(const char*) = &C::updateParameters;
    [[maybe_unused]] bool (C::*addSdoServiceProvider)(const SDOPackage::ServiceProfile&,
                                                      RTC::SdoServiceProviderBase*) =
      &C::addSdoServiceProvider;
    [[maybe_unused]] bool (C::*removeSdoServiceProvider)(const char*) =
      &C::removeSdoServiceProvider;
    [[maybe_unused]] bool (C::*addSdoServiceConsumer)(const SDOPackage::ServiceProfile&) =
      &C::addSdoServiceConsumer;
    [[maybe_unused]] bool (C::*removeSdoServiceConsumer)(const char*) =
      &C::removeSdoServiceConsumer;

    // Ports.
    [[maybe_unused]] bool (C::*addPortBase)(RTC::PortBase&) = &C::addPort;
    // addPort is overloaded, so its name alone has no single address. The type of the variable
    // picks the overload, and losing one of the three leaves its line without a match, even if the
    // calls would still compile through another. registerPort, removePort and deletePort are
    // pinned in the same way.
    [[maybe_unused]] bool (C::*addPortRef)(RTC::PortService_ptr) = &C::addPort;
    [[maybe_unused]] bool (C::*addCorbaPort)(RTC::CorbaPort&) = &C::addPort;
    [[maybe_unused]] void (C::*registerPortBase)(RTC::PortBase&) = &C::registerPort;
    [[maybe_unused]] void (C::*registerPortRef)(RTC::PortService_ptr) = &C::registerPort;
    [[maybe_unused]] void (C::*registerCorbaPort)(RTC::CorbaPort&) = &C::registerPort;
    // The parameter is the untyped base, which is why Author can pass an InPort<TimedLong>; the
    // data type plays no part in adding the port.
    [[maybe_unused]] bool (C::*addInPort)(const char*, RTC::InPortBase&) = &C::addInPort;
    [[maybe_unused]] void (C::*registerInPort)(const char*, RTC::InPortBase&) = &C::registerInPort;
    [[maybe_unused]] bool (C::*addOutPort)(const char*, RTC::OutPortBase&) = &C::addOutPort;
    [[maybe_unused]] void (C::*registerOutPort)(const char*, RTC::OutPortBase&) =
      &C::registerOutPort;
    [[maybe_unused]] bool (C::*removeInPort)(RTC::InPortBase&) = &C::removeInPort;
    [[maybe_unused]] bool (C::*removeOutPort)(RTC::OutPortBase&) = &C::removeOutPort;
    [[maybe_unused]] bool (C::*removePortBase)(RTC::PortBase&) = &C::removePort;
    [[maybe_unused]] bool (C::*removeCorbaPort)(RTC::CorbaPort&) = &C::removePort;
    [[maybe_unused]] bool (C::*removePortRef)(RTC::PortService_ptr) = &C::removePort;
    [[maybe_unused]] void (C::*deletePortBase)(RTC::PortBase&) = &C::deletePort;
    [[maybe_unused]] void (C::*deletePortRef)(RTC::PortService_ptr) = &C::deletePort;
    [[maybe_unused]] void (C::*deleteCorbaPort)(RTC::CorbaPort&) = &C::deletePort;
    [[maybe_unused]] void (C::*deletePortByName)(const char*) = &C::deletePortByName;

    // Listeners.
    [[maybe_unused]] void (C::*addPre)(RTC::PreComponentActionListenerType,
                                       RTC::PreComponentActionListener*, bool) =
      &C::addPreComponentActionListener;
    // Removal takes the listener kind and the pointer, without the bool that adding needs. A
    // caller who means to remove a listener later has to keep both values.
    [[maybe_unused]] void (C::*removePre)(RTC::PreComponentActionListenerType,
                                          RTC::PreComponentActionListener*) =
      &C::removePreComponentActionListener;
    [[maybe_unused]] void (C::*addPost)(RTC::PostComponentActionListenerType,
                                        RTC::PostComponentActionListener*, bool) =
      &C::addPostComponentActionListener;
    [[maybe_unused]] void (C::*removePost)(RTC::PostComponentActionListenerType,
                                           RTC::PostComponentActionListener*) =
      &C::removePostComponentActionListener;
    [[maybe_unused]] void (C::*addPortAction)(RTC::PortActionListenerType, RTC::PortActionListener*,
                                              bool) = &C::addPortActionListener;
    [[maybe_unused]] void (C::*removePortAction)(RTC::PortActionListenerType,
                                                 RTC::PortActionListener*) =
      &C::removePortActionListener;
    [[maybe_unused]] void (C::*addEcAction)(RTC::ExecutionContextActionListenerType,
                                            RTC::ExecutionContextActionListener*, bool) =
      &C::addExecutionContextActionListener;
    [[maybe_unused]] void (C::*removeEcAction)(RTC::ExecutionContextActionListenerType,
                                               RTC::ExecutionContextActionListener*) =
      &C::removeExecutionContextActionListener;
    [[maybe_unused]] void (C::*addPortConnect)(RTC::PortConnectListenerType,
                                               RTC::PortConnectListener*, bool) =
      &C::addPortConnectListener;
    [[maybe_unused]] void (C::*removePortConnect)(RTC::PortConnectListenerType,
                                                  RTC::PortConnectListener*) =
      &C::removePortConnectListener;
    // The kinds with and without Ret use distinct enumerations and listener classes, so passing
    // one where the other belongs does not compile.
    [[maybe_unused]] void (C::*addPortConnectRet)(RTC::PortConnectRetListenerType,
                                                  RTC::PortConnectRetListener*, bool) =
      &C::addPortConnectRetListener;
    [[maybe_unused]] void (C::*removePortConnectRet)(RTC::PortConnectRetListenerType,
                                                     RTC::PortConnectRetListener*) =
      &C::removePortConnectRetListener;
    [[maybe_unused]] void (C::*addParam)(RTC::ConfigurationParamListenerType,
                                         RTC::ConfigurationParamListener*, bool) =
      &C::addConfigurationParamListener;
    [[maybe_unused]] void (C::*removeParam)(RTC::ConfigurationParamListenerType,
                                            RTC::ConfigurationParamListener*) =
      &C::removeConfigurationParamListener;
    [[maybe_unused]] void (C::*addSet)(RTC::ConfigurationSetListenerType,
                                       RTC::ConfigurationSetListener*, bool) =
      &C::addConfigurationSetListener;
    [[maybe_unused]] void (C::*removeSet)(RTC::ConfigurationSetListenerType,
                                          RTC::ConfigurationSetListener*) =
      &C::removeConfigurationSetListener;
    // Set listeners and set-name listeners are separate families; the ConfigAdmin hooks in
    // administrations divide along the same line.
    [[maybe_unused]] void (C::*addSetName)(RTC::ConfigurationSetNameListenerType,
                                           RTC::ConfigurationSetNameListener*, bool) =
      &C::addConfigurationSetNameListener;
    [[maybe_unused]] void (C::*removeSetName)(RTC::ConfigurationSetNameListenerType,
                                              RTC::ConfigurationSetNameListener*) =
      &C::removeConfigurationSetNameListener;

    [[maybe_unused]] void (RTC::DataFlowComponentBase::*init)() = &RTC::DataFlowComponentBase::init;
  }

  // The properties, ORB and POA come in as parameters, so the two objects can be built without
  // setting up an ORB here. Unlike componentMembers, this function mixes real calls with member
  // pointers.
  void administrations(plinth::Properties& conf, CORBA::ORB_ptr orb, PortableServer::POA_ptr poa)
  {
    using A = RTC::ConfigAdmin;
    A admin(conf);
    int value = 0;
    // bindParameter is called rather than pointed to, so the variable and the converter are
    // checked together: an int variable with stringTo<int> and a textual default.
    [[maybe_unused]] bool bound = admin.bindParameter("p", value, "0", plinth::stringTo<int>);
    // Three overloads share the name update and are told apart by their parameters: none, one
    // name, or two names.
    [[maybe_unused]] void (A::*update)() = &A::update;
    [[maybe_unused]] void (A::*updateSet)(const char*) = &A::update;
    [[maybe_unused]] void (A::*updateParam)(const char*, const char*) = &A::update;
    [[maybe_unused]] bool (A::*isExist)(const char*) = &A::isExist;
    [[maybe_unused]] bool (A::*haveConfig)(const char*) = &A::haveConfig;
    [[maybe_unused]] bool (A::*isActive)() = &A::isActive;
    // The const covers the vector, not what it points to: a caller cannot add or drop entries
    // through this reference but can still change a Properties reached through one.
    [[maybe_unused]] const std::vector<plinth::Properties*>& (A::*getConfigurationSets)() =
      &A::getConfigurationSets;
    [[maybe_unused]] const plinth::Properties& (A::*getConfigurationSet)(const char*) =
      &A::getConfigurationSet;
    [[maybe_unused]] bool (A::*setConfigurationSetValues)(const plinth::Properties&) =
      &A::setConfigurationSetValues;
    [[maybe_unused]] const plinth::Properties& (A::*getActiveConfigurationSet)() =
      &A::getActiveConfigurationSet;
    [[maybe_unused]] bool (A::*addConfigurationSet)(const plinth::Properties&) =
      &A::addConfigurationSet;
    [[maybe_unused]] bool (A::*removeConfigurationSet)(const char*) = &A::removeConfigurationSet;
    [[maybe_unused]] bool (A::*activateConfigurationSet)(const char*) =
      &A::activateConfigurationSet;
    [[maybe_unused]] void (A::*setOnUpdate)(RTC::ConfigurationSetNameListener*) = &A::setOnUpdate;
    [[maybe_unused]] void (A::*setOnUpdateParam)(RTC::ConfigurationParamListener*) =
      &A::setOnUpdateParam;
    [[maybe_unused]] void (A::*setOnSetConfigurationSet)(RTC::ConfigurationSetListener*) =
      &A::setOnSetConfigurationSet;
    [[maybe_unused]] void (A::*setOnAddConfigurationSet)(RTC::ConfigurationSetListener*) =
      &A::setOnAddConfigurationSet;
    // The remove hook takes a name listener, whereas the add hook above takes a set listener.
    [[maybe_unused]] void (A::*setOnRemoveConfigurationSet)(RTC::ConfigurationSetNameListener*) =
      &A::setOnRemoveConfigurationSet;
    [[maybe_unused]] void (A::*setOnActivateSet)(RTC::ConfigurationSetNameListener*) =
      &A::setOnActivateSet;

    using P = RTC::PortAdmin;
    P ports(orb, poa);
    // The trailing const belongs to the type, so the query must remain callable on a const
    // PortAdmin.
    [[maybe_unused]] RTC::PortServiceList* (P::*getPortServiceList)() const =
      &P::getPortServiceList;
    [[maybe_unused]] RTC::PortProfileList (P::*getPortProfileList)() const = &P::getPortProfileList;
    // A reference of the caller's own: the port may be removed meanwhile.
    [[maybe_unused]] RTC::PortService_var ref = ports.getPortRef("name");
    // A plain pointer holds no reference count, unlike the PortService_var above, so it does not
    // keep the port alive.
    [[maybe_unused]] RTC::PortBase* (P::*getPort)(const char*) const = &P::getPort;
    [[maybe_unused]] bool (P::*addPort)(RTC::PortBase&) = &P::addPort;
    [[maybe_unused]] bool (P::*addPortRef)(RTC::PortService_ptr) = &P::addPort;
    [[maybe_unused]] void (P::*registerPort)(RTC::PortBase&) = &P::registerPort;
    [[maybe_unused]] void (P::*registerPortRef)(RTC::PortService_ptr) = &P::registerPort;
    [[maybe_unused]] bool (P::*removePort)(RTC::PortBase&) = &P::removePort;
    [[maybe_unused]] bool (P::*removePortRef)(RTC::PortService_ptr) = &P::removePort;
    [[maybe_unused]] void (P::*deletePort)(RTC::PortBase&) = &P::deletePort;
    [[maybe_unused]] void (P::*deletePortRef)(RTC::PortService_ptr) = &P::deletePort;
    [[maybe_unused]] void (P::*deletePortByName)(const char*) = &P::deletePortByName;
    [[maybe_unused]] void (P::*activatePorts)() = &P::activatePorts;
    [[maybe_unused]] void (P::*deactivatePorts)() = &P::deactivatePorts;
    [[maybe_unused]] void (P::*finalizePorts)() = &P::finalizePorts;
  }

  // Members of a class template are compiled only when used. Taking their addresses makes the
  // compiler instantiate them for TimedLong, so their bodies are checked for that type along with
  // their signatures.
  void typedPorts()
  {
    using In = RTC::InPort<RTC::TimedLong>;
    using Out = RTC::OutPort<RTC::TimedLong>;
    [[maybe_unused]] bool (In::*read)() = &In::read;
    [[maybe_unused]] const char* (In::*name)() = &In::name;
    [[maybe_unused]] bool (In::*isNew)() = &In::isNew;
    [[maybe_unused]] bool (In::*isEmpty)() = &In::isEmpty;
    [[maybe_unused]] bool (In::*update)() = &In::update;
    // OnRead is written without RTC::, unlike InPort, so it must be visible from outside that
    // namespace. The same holds for the other callback types below.
    [[maybe_unused]] void (In::*setOnRead)(OnRead<RTC::TimedLong>*) = &In::setOnRead;
    [[maybe_unused]] void (In::*setOnReadConvert)(OnReadConvert<RTC::TimedLong>*) =
      &In::setOnReadConvert;
    [[maybe_unused]] bool (Out::*write)() = &Out::write;
    // This overload sends a value given by the caller; the one above takes none, as in
    // Author::onExecute.
    [[maybe_unused]] bool (Out::*writeValue)(const RTC::TimedLong&) = &Out::write;
    [[maybe_unused]] void (Out::*setOnWrite)(OnWrite<RTC::TimedLong>*) = &Out::setOnWrite;
    [[maybe_unused]] void (Out::*setOnWriteConvert)(OnWriteConvert<RTC::TimedLong>*) =
      &Out::setOnWriteConvert;
  }
}
