// Ports, connectors, buffers, publishers, providers and consumers as
// their authors extend and use them: each abstract operation overridden
// with `override`, each public operation taken with its exact type.
// Compiled only.

#include <vela/ConnectorListener.h>
#include <vela/CorbaConsumer.h>
#include <vela/CorbaPort.h>
#include <vela/DataPortStatus.h>
#include <vela/InPortBase.h>
#include <vela/OutPortBase.h>
#include <vela/PortBase.h>
#include <vela/PortConnectListener.h>
#include <vela/detail/BufferBase.h>
#include <vela/detail/BufferStatus.h>
#include <vela/detail/InPortConsumer.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/OutPortConsumer.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/detail/PublisherBase.h>
#include <vela/detail/RingBuffer.h>

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <string>
#include <vector>

namespace signatures
{
  using RTC::ConnectorProfile;
  using RTC::ReturnCode_t;

  // A port of an author's own kind.
  class AuthorPort : public RTC::PortBase
  {
  public:
    // PortBase has no default constructor in use here, so the name is passed up explicitly.
    // portBase() creates an AuthorPort, which also requires that the overrides below leave no pure
    // virtual open.
    AuthorPort() : RTC::PortBase("author") {}
    void activateInterfaces() override {}
    void deactivateInterfaces() override {}

  protected:
    // The profile is a plain reference, so a port can add its own entries while publishing. The
    // subscribe and unsubscribe hooks below receive it as const and can only read what was
    // published.
    ReturnCode_t publishInterfaces(ConnectorProfile&) override { return RTC::RTC_OK; }
    // An override that adds nothing must still forward to the base, or the base class's part of
    // the connection step would be skipped. The qualified name also keeps the call from recursing.
    ReturnCode_t connectNext(ConnectorProfile& profile) override
    {
      return RTC::PortBase::connectNext(profile);
    }
    ReturnCode_t disconnectNext(ConnectorProfile& profile) override
    {
      return RTC::PortBase::disconnectNext(profile);
    }
    ReturnCode_t subscribeInterfaces(const ConnectorProfile&) override { return RTC::RTC_OK; }
    void unsubscribeInterfaces(const ConnectorProfile&) override {}
    void setConnectionLimit(int limit) override { RTC::PortBase::setConnectionLimit(limit); }
    // A separate virtual from publishInterfaces above: the leading underscore is part of the name,
    // and it takes no profile.
    ReturnCode_t _publishInterfaces() override { return RTC::PortBase::_publishInterfaces(); }

    // The helpers are called from inside a derived class, where protected members are reachable; a
    // free function such as portBase() could not use them if they are protected. Results are
    // stored in typed locals, so each must at least convert to the type shown.
    void helpers(ConnectorProfile& profile)
    {
      [[maybe_unused]] bool empty = isEmptyId(profile);
      [[maybe_unused]] std::string id = getUUID();
      setUUID(profile);
      [[maybe_unused]] bool exists = isExistingConnId("id");
      // Held by value, so the caller has its own profile and later changes to it do not reach the
      // port. The index form below gives a position instead.
      [[maybe_unused]] ConnectorProfile found = findConnProfile("id");
      [[maybe_unused]] long index = findConnProfileIndex("id");
      updateConnectorProfile(profile);
      [[maybe_unused]] bool erased = eraseConnectorProfile("id");
      [[maybe_unused]] bool appended = appendInterface("svc", "Type", RTC::PROVIDED);
      // An interface is removed by instance name and polarity together; the type name given when
      // it was appended is not needed.
      [[maybe_unused]] bool deleted = deleteInterface("svc", RTC::PROVIDED);
      addProperty("key", "value");
      appendProperty("key", "value");
    }
  };

  void portBase()
  {
    using P = RTC::PortBase;
    // By the CORBA C++ mapping, an operation returning a variable-length structure or a sequence
    // yields a pointer to storage the caller must free, usually by putting it in a _var.
    [[maybe_unused]] RTC::PortProfile* (P::*get_port_profile)() = &P::get_port_profile;
    [[maybe_unused]] RTC::ConnectorProfileList* (P::*get_connector_profiles)() =
      &P::get_connector_profiles;
    [[maybe_unused]] ConnectorProfile* (P::*get_connector_profile)(const char*) =
      &P::get_connector_profile;
    // The profile is an in and out argument in the CORBA mapping, hence a non-const reference: the
    // caller's profile may come back changed, so a constant or temporary one cannot be passed.
    [[maybe_unused]] ReturnCode_t (P::*connect)(ConnectorProfile&) = &P::connect;
    [[maybe_unused]] ReturnCode_t (P::*notify_connect)(ConnectorProfile&) = &P::notify_connect;
    [[maybe_unused]] ReturnCode_t (P::*disconnect)(const char*) = &P::disconnect;
    [[maybe_unused]] ReturnCode_t (P::*notify_disconnect)(const char*) = &P::notify_disconnect;
    [[maybe_unused]] ReturnCode_t (P::*disconnect_all)() = &P::disconnect_all;
    [[maybe_unused]] void (P::*setName)(const char*) = &P::setName;
    [[maybe_unused]] const char* (P::*getName)() const = &P::getName;
    [[maybe_unused]] void (P::*setPortRef)(RTC::PortService_ptr) = &P::setPortRef;
    [[maybe_unused]] void (P::*setOwner)(RTC::RTObject_ptr) = &P::setOwner;
    // The callback setters share one parameter type, so the compiler cannot notice a callback
    // handed to the wrong setter. Only the setter's name ties it to its event.
    [[maybe_unused]] void (P::*setOnPublishInterfaces)(RTC::ConnectionCallback*) =
      &P::setOnPublishInterfaces;
    [[maybe_unused]] void (P::*setOnSubscribeInterfaces)(RTC::ConnectionCallback*) =
      &P::setOnSubscribeInterfaces;
    [[maybe_unused]] void (P::*setOnConnected)(RTC::ConnectionCallback*) = &P::setOnConnected;
    [[maybe_unused]] void (P::*setOnUnsubscribeInterfaces)(RTC::ConnectionCallback*) =
      &P::setOnUnsubscribeInterfaces;
    [[maybe_unused]] void (P::*setOnDisconnected)(RTC::ConnectionCallback*) = &P::setOnDisconnected;
    [[maybe_unused]] void (P::*setOnConnectionLost)(RTC::ConnectionCallback*) =
      &P::setOnConnectionLost;
    [[maybe_unused]] void (P::*setPortConnectListenerHolder)(RTC::PortConnectListeners*) =
      &P::setPortConnectListenerHolder;

    // Copies and references of the caller's own, taken under the
    // profile's lock: usable as the documented references are.
    AuthorPort port;
    // A constant reference binds to a returned reference and to a returned value alike; in the
    // second case it extends the temporary's life to the end of the function.
    const RTC::PortProfile& profile = port.getProfile();
    const RTC::PortProfile& plain = port.getPortProfile();
    // A _var releases its reference when destroyed. _duplicate gives it one of its own, so the
    // release does not take away the reference the port still holds.
    RTC::PortService_var ref = RTC::PortService::_duplicate(port.getPortRef());
    static_cast<void>(profile);
    static_cast<void>(plain);

    // Plain function pointers, so toString must be static here: a caller turns an enumerator into
    // text without having a listener object.
    [[maybe_unused]] const char* (*connectText)(RTC::PortConnectListenerType) =
      &RTC::PortConnectListener::toString;
    [[maybe_unused]] const char* (*connectRetText)(RTC::PortConnectRetListenerType) =
      &RTC::PortConnectRetListener::toString;
  }

  // The servant and the consumer arrive by reference, so abstract base types can be named without
  // building a concrete one.
  void serviceAndDataPorts(PortableServer::ServantBase& servant, RTC::CorbaConsumerBase& consumer,
                           plinth::Properties& prop)
  {
    RTC::CorbaPort service("service");
    // The port is initialised from the properties before any interface is registered on it.
    service.init(prop);
    [[maybe_unused]] bool provided = service.registerProvider("svc", "Type", servant);
    [[maybe_unused]] bool required = service.registerConsumer("svc", "Type", consumer);

    using O = RTC::OutPortBase;
    [[maybe_unused]] void (O::*initOut)(plinth::Properties&) = &O::init;
    [[maybe_unused]] plinth::Properties& (O::*propertiesOut)() = &O::properties;
    [[maybe_unused]] std::vector<RTC::ConnectorInfo> (O::*getConnectorProfiles)() const =
      &O::getConnectorProfiles;
    [[maybe_unused]] std::vector<std::string> (O::*getConnectorIds)() const = &O::getConnectorIds;
    [[maybe_unused]] std::vector<std::string> (O::*getConnectorNames)() const =
      &O::getConnectorNames;
    // The lookup gives a connector pointer, with null available to mean no match. The profile
    // lookups below use a bool for that and fill the caller's ConnectorInfo instead.
    [[maybe_unused]] RTC::OutPortConnector* (O::*getConnectorById)(const char*) const =
      &O::getConnectorById;
    [[maybe_unused]] RTC::OutPortConnector* (O::*getConnectorByName)(const char*) const =
      &O::getConnectorByName;
    [[maybe_unused]] bool (O::*getConnectorProfileById)(const char*, RTC::ConnectorInfo&) const =
      &O::getConnectorProfileById;
    [[maybe_unused]] bool (O::*getConnectorProfileByName)(const char*, RTC::ConnectorInfo&) const =
      &O::getConnectorProfileByName;
    // Adding takes a bool that removal lacks. Removal identifies the listener by its type and
    // address, so a caller that wants to remove one has to keep the pointer.
    [[maybe_unused]] void (O::*addConnectorDataListener)(RTC::ConnectorDataListenerType,
                                                         RTC::ConnectorDataListener*, bool) =
      &O::addConnectorDataListener;
    [[maybe_unused]] void (O::*removeConnectorDataListener)(RTC::ConnectorDataListenerType,
                                                            RTC::ConnectorDataListener*) =
      &O::removeConnectorDataListener;
    [[maybe_unused]] void (O::*addConnectorListener)(RTC::ConnectorListenerType,
                                                     RTC::ConnectorListener*, bool) =
      &O::addConnectorListener;
    [[maybe_unused]] void (O::*removeConnectorListener)(RTC::ConnectorListenerType,
                                                        RTC::ConnectorListener*) =
      &O::removeConnectorListener;
    [[maybe_unused]] bool (O::*isLittleEndian)() const = &O::isLittleEndian;
    [[maybe_unused]] ReturnCode_t (O::*connect)(ConnectorProfile&) = &O::connect;

    using I = RTC::InPortBase;
    [[maybe_unused]] void (I::*initIn)(plinth::Properties&) = &I::init;
    [[maybe_unused]] RTC::InPortConnector* (I::*getInConnectorById)(const char*) const =
      &I::getConnectorById;
    [[maybe_unused]] RTC::InPortConnector* (I::*getInConnectorByName)(const char*) const =
      &I::getConnectorByName;

    // The connectors as a list of pointers, each valid while its
    // connection lasts.
    RTC::OutPortBase* out = nullptr;
    // The loop accepts any range whose elements convert to OutPortConnector*. The in-port case
    // below is stricter, since it names the vector type itself.
    for (RTC::OutPortConnector* connector : out->connectors())
      {
        [[maybe_unused]] const char* id = connector->id();
        [[maybe_unused]] const RTC::ConnectorInfo& info = connector->profile();
        connector->setEndian(true);
      }
    RTC::InPortBase* in = nullptr;
    const std::vector<RTC::InPortConnector*>& inputs = in->connectors();
    static_cast<void>(inputs);

    [[maybe_unused]] const char* (*dataText)(RTC::ConnectorDataListenerType) =
      &RTC::ConnectorDataListener::toString;
    [[maybe_unused]] const char* (*eventText)(RTC::ConnectorListenerType) =
      &RTC::ConnectorListener::toString;
    // The enumeration is nested in DataPortStatus, so its type is written as DataPortStatus::Enum.
    // BufferStatus follows the same pattern, which keeps the two sets of codes from being mixed.
    [[maybe_unused]] const char* (*portStatus)(RTC::DataPortStatus::Enum) =
      &RTC::DataPortStatus::toString;
    [[maybe_unused]] const char* (*bufferStatus)(RTC::BufferStatus::Enum) =
      &RTC::BufferStatus::toString;
  }

  using Buffer = RTC::BufferBase<cdrMemoryStream>;

  // Enum and PORT_OK are written without a qualifier, so they have to be reachable through the
  // base class. No object of this class is created here: the check covers the signature of each
  // override, not whether the class is complete.
  class AuthorPublisher : public RTC::PublisherBase
  {
  public:
    Enum init(plinth::Properties&) override { return PORT_OK; }
    Enum setConsumer(RTC::InPortConsumer*) override { return PORT_OK; }
    Enum setBuffer(Buffer*) override { return PORT_OK; }
    Enum setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override { return PORT_OK; }
    // The two numbers are unsigned long here but signed long in the buffer's write. Copying one
    // signature to the other class would fail at override.
    Enum write(const cdrMemoryStream&, unsigned long, unsigned long) override { return PORT_OK; }
    bool isActive() override { return true; }
    Enum activate() override { return PORT_OK; }
    Enum deactivate() override { return PORT_OK; }
    void release() override {}
  };

  // Implements the buffer interface for cdrMemoryStream, the element type fixed by the Buffer
  // alias. Its Enum and BUFFER_OK come through that base and are a different set from the
  // publisher's.
  class AuthorBuffer : public Buffer
  {
  public:
    void init(const plinth::Properties&) override {}
    // The setter and the constant getter share the name length. Both are overridden together
    // because declaring only one would hide the other for calls made on AuthorBuffer.
    Enum length(std::size_t) override { return BUFFER_OK; }
    std::size_t length() const override { return 0; }
    Enum reset() override { return BUFFER_OK; }
    // The argument is a signed long, so the interface allows a negative offset as well as a
    // positive one.
    cdrMemoryStream* wptr(long) override { return nullptr; }
    Enum advanceWptr(long) override { return BUFFER_OK; }
    Enum put(const cdrMemoryStream&) override { return BUFFER_OK; }
    Enum write(const cdrMemoryStream&, long, long) override { return BUFFER_OK; }
    std::size_t writable() const override { return 0; }
    bool full() const override { return false; }
    cdrMemoryStream* rptr(long) override { return nullptr; }
    Enum advanceRptr(long) override { return BUFFER_OK; }
    // Returns a reference, so the stream must outlive the call; that is why m_slot is a member and
    // not a local. The overload below copies into the caller's stream instead and can report a
    // status.
    cdrMemoryStream& get() override { return m_slot; }
    Enum get(cdrMemoryStream&) override { return BUFFER_OK; }
    Enum read(cdrMemoryStream&, long, long) override { return BUFFER_OK; }
    std::size_t readable() const override { return 0; }
    bool empty() const override { return true; }

  private:
    cdrMemoryStream m_slot;
  };

  // The consumer writes its own entries into a plain NVList when publishing and reads a constant
  // one when subscribing. Only subscribing returns a result, so a refusal can be reported there
  // and not on release.
  class AuthorInPortConsumer : public RTC::InPortConsumer
  {
  public:
    void init(plinth::Properties&) override {}
    Enum put(const cdrMemoryStream&) override { return PORT_OK; }
    void publishInterfaceProfile(SDOPackage::NVList&) override {}
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}
  };

  // The pulling counterpart of the class above: it has get in place of put, and it is also given a
  // buffer and listeners.
  class AuthorOutPortConsumer : public RTC::OutPortConsumer
  {
  public:
    void init(plinth::Properties&) override {}
    void setBuffer(Buffer*) override {}
    void setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override {}
    Enum get(cdrMemoryStream&) override { return PORT_OK; }
    bool subscribeInterface(const SDOPackage::NVList&) override { return true; }
    void unsubscribeInterface(const SDOPackage::NVList&) override {}
  };

  class AuthorInPortProvider : public RTC::InPortProvider
  {
  public:
    void init(plinth::Properties&) override {}
    void setBuffer(Buffer*) override {}
    void setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override {}
    void setConnector(RTC::InPortConnector*) override {}
    // Both publishing methods have a base version that a provider can extend. Forwarding keeps the
    // entries the base adds to the list.
    void publishInterfaceProfile(SDOPackage::NVList& properties) override
    {
      RTC::InPortProvider::publishInterfaceProfile(properties);
    }
    bool publishInterface(SDOPackage::NVList& properties) override
    {
      return RTC::InPortProvider::publishInterface(properties);
    }
  };

  // Overrides setup only and leaves publishing to the base. setConnector takes an OutPortConnector
  // here, where the in-port provider takes an InPortConnector.
  class AuthorOutPortProvider : public RTC::OutPortProvider
  {
  public:
    void init(plinth::Properties&) override {}
    void setBuffer(Buffer*) override {}
    void setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override {}
    void setConnector(RTC::OutPortConnector*) override {}
  };

  void consumers(CORBA::Object_ptr obj)
  {
    using B = RTC::CorbaConsumerBase;
    [[maybe_unused]] bool (B::*setObject)(CORBA::Object_ptr) = &B::setObject;
    [[maybe_unused]] CORBA::Object_ptr (B::*getObject)() = &B::getObject;
    [[maybe_unused]] void (B::*releaseObject)() = &B::releaseObject;
    RTC::CorbaConsumer<RTC::RTObject> typed;
    // The untyped reference is set first; _ptr then gives it back typed as RTObject.
    typed.setObject(obj);
    // A _ptr manages no reference count, so nothing is released when held goes out of scope.
    [[maybe_unused]] RTC::RTObject_ptr held = typed._ptr();

    RTC::RingBuffer<cdrMemoryStream> ring;
    // An unqualified call without arguments selects the getter; the overload with an argument sets
    // the length.
    [[maybe_unused]] std::size_t length = ring.length();
    [[maybe_unused]] bool empty = ring.empty();
  }
}
