#ifndef VELA_CONNECTORLISTENER_H
#define VELA_CONNECTORLISTENER_H

// Observers of one data port's traffic and connection events. The port owns
// one ConnectorListeners aggregate; its connectors, publishers, providers
// and consumers fire the holders. See ListenerHolder for how holders call
// and own their listeners: a holder walks a copy of its list (a listener
// may remove itself), refuses null listeners, calls its listeners with no
// lock held (a listener removed meanwhile is not deleted under a running
// call), and costs one load when it has no listener.

#include <vela/ConnectorInfo.h>
#include <vela/Export.h>
#include <vela/ListenerHolder.h>

#include <omniORB4/CORBA.h>

namespace RTC
{
  //! Points of the data path that carry a datum.
  enum ConnectorDataListenerType
  {
    ON_BUFFER_WRITE = 0,
    ON_BUFFER_FULL,
    ON_BUFFER_WRITE_TIMEOUT,
    ON_BUFFER_OVERWRITE,
    ON_BUFFER_READ,
    ON_SEND,
    ON_RECEIVED,
    ON_RECEIVER_FULL,
    ON_RECEIVER_TIMEOUT,
    ON_RECEIVER_ERROR,
    CONNECTOR_DATA_LISTENER_NUM
  };

  //! Events that carry no datum.
  enum ConnectorListenerType
  {
    ON_BUFFER_EMPTY = 0,
    ON_BUFFER_READ_TIMEOUT,
    ON_SENDER_EMPTY,
    ON_SENDER_TIMEOUT,
    ON_SENDER_ERROR,
    ON_CONNECT,
    ON_DISCONNECT,
    CONNECTOR_LISTENER_NUM
  };

  //! Called with the connection's description and the marshalled datum.
  class VELA_API ConnectorDataListener
  {
  public:
    virtual ~ConnectorDataListener();
    virtual void operator()(const ConnectorInfo& info, const cdrMemoryStream& data) = 0;
    //! The enumerator's name; the empty string from the count on.
    static const char* toString(ConnectorDataListenerType type);
  };

  //! Called with the connection's description.
  class VELA_API ConnectorListener
  {
  public:
    virtual ~ConnectorListener();
    virtual void operator()(const ConnectorInfo& info) = 0;
    //! The enumerator's name; the empty string from the count on.
    static const char* toString(ConnectorListenerType type);
  };

  class VELA_API ConnectorDataListenerHolder : public ListenerHolder<ConnectorDataListener>
  {
  public:
    void notify(const ConnectorInfo& info, const cdrMemoryStream& data)
    {
      notifyListeners(info, data);
    }
  };

  class VELA_API ConnectorListenerHolder : public ListenerHolder<ConnectorListener>
  {
  public:
    void notify(const ConnectorInfo& info) { notifyListeners(info); }
  };

  /*!
   * The connector listener holders of one data port, each array indexed by
   * its type. The port owns it; connectors get it by reference, publishers,
   * providers and consumers by pointer.
   */
  struct VELA_API ConnectorListeners
  {
    ConnectorDataListenerHolder dataListeners[CONNECTOR_DATA_LISTENER_NUM];
    ConnectorListenerHolder eventListeners[CONNECTOR_LISTENER_NUM];
  };
}

#endif
