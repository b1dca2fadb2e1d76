#ifndef VELA_PORTCONNECTLISTENER_H
#define VELA_PORTCONNECTLISTENER_H

// Observers of the connection steps of a component's ports. The component
// owns one holder per step (PortConnectListeners) and hands the aggregate
// to every port it adds; the ports fire the holders. See ListenerHolder for
// how holders call and own their listeners.

#include <vela/Export.h>
#include <vela/ListenerHolder.h>
#include <vela/idl/RTC.hh>

namespace RTC
{
  //! Steps reported with the port name and the connector profile.
  enum PortConnectListenerType
  {
    ON_NOTIFY_CONNECT,
    ON_NOTIFY_DISCONNECT,
    ON_UNSUBSCRIBE_INTERFACES,
    PORT_CONNECT_LISTENER_NUM
  };

  //! Steps reported with the port name, the profile and the step's result.
  enum PortConnectRetListenerType
  {
    ON_PUBLISH_INTERFACES,
    ON_CONNECT_NEXTPORT,
    ON_SUBSCRIBE_INTERFACES,
    ON_CONNECTED,
    ON_DISCONNECT_NEXT,
    ON_DISCONNECTED,
    PORT_CONNECT_RET_LISTENER_NUM
  };

  //! Told of a connection step with the port name and the profile.
  class VELA_API PortConnectListener
  {
  public:
    //! The enumerator's name ("ON_NOTIFY_CONNECT", ...); "" for a value
    //! outside the enumeration.
    static const char* toString(PortConnectListenerType type);

    virtual ~PortConnectListener() {}
    virtual void operator()(const char* portname, ::RTC::ConnectorProfile& profile) = 0;
  };

  //! Told of a connection step with the port name, the profile and the
  //! step's result.
  class VELA_API PortConnectRetListener
  {
  public:
    //! The enumerator's name ("ON_PUBLISH_INTERFACES", ...); "" for a value
    //! outside the enumeration.
    static const char* toString(PortConnectRetListenerType type);

    virtual ~PortConnectRetListener() {}
    virtual void operator()(const char* portname, ::RTC::ConnectorProfile& profile,
                            ReturnCode_t ret) = 0;
  };

  class VELA_API PortConnectListenerHolder : public ListenerHolder<PortConnectListener>
  {
  public:
    void notify(const char* portname, ::RTC::ConnectorProfile& profile)
    {
      notifyListeners(portname, profile);
    }
  };

  class VELA_API PortConnectRetListenerHolder : public ListenerHolder<PortConnectRetListener>
  {
  public:
    void notify(const char* portname, ::RTC::ConnectorProfile& profile, ReturnCode_t ret)
    {
      notifyListeners(portname, profile, ret);
    }
  };

  //! The port-connect holders of one component, each array indexed by its
  //! kind.
  struct VELA_API PortConnectListeners
  {
    PortConnectListenerHolder portConnect[PORT_CONNECT_LISTENER_NUM];
    PortConnectRetListenerHolder portConnectRet[PORT_CONNECT_RET_LISTENER_NUM];
  };
}

#endif
