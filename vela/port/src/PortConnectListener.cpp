/*
 * Gives the two families of port-connect events their printable names, each by using the
 * enumerator's number as an index into a fixed table, so the table order must follow the
 * enumerators.
 */
#include <vela/PortConnectListener.h>

namespace RTC
{
  const char* PortConnectListener::toString(PortConnectListenerType type)
  {
    static const char* const names[] = {"ON_NOTIFY_CONNECT", "ON_NOTIFY_DISCONNECT",
                                        "ON_UNSUBSCRIBE_INTERFACES"};
    // Catches a missing or extra name, but not two names in the wrong order.
    static_assert(sizeof names / sizeof names[0] == PORT_CONNECT_LISTENER_NUM, "one name per kind");
    const int index = static_cast<int>(type);
    // With three names, a value of 3 gives "" instead of reading past the table.
    return index >= 0 && index < PORT_CONNECT_LISTENER_NUM ? names[index] : "";
  }

  const char* PortConnectRetListener::toString(PortConnectRetListenerType type)
  {
    static const char* const names[] = {"ON_PUBLISH_INTERFACES",   "ON_CONNECT_NEXTPORT",
                                        "ON_SUBSCRIBE_INTERFACES", "ON_CONNECTED",
                                        "ON_DISCONNECT_NEXT",      "ON_DISCONNECTED"};
    static_assert(sizeof names / sizeof names[0] == PORT_CONNECT_RET_LISTENER_NUM,
                  "one name per kind");
    const int index = static_cast<int>(type);
    return index >= 0 && index < PORT_CONNECT_RET_LISTENER_NUM ? names[index] : "";
  }
}
