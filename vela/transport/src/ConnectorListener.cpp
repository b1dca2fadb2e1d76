/*
 * Gives the names of listener types for messages such as the in-port provider's log of a failed
 * listener; a value outside the enum's range gives an empty string.
 */
#include <vela/ConnectorListener.h>

namespace RTC
{
  ConnectorDataListener::~ConnectorDataListener() = default;
  ConnectorListener::~ConnectorListener() = default;

  const char* ConnectorDataListener::toString(ConnectorDataListenerType type)
  {
    // Indexed by enumerator value, so the order must follow the enum; an enumerator added without
    // its name leaves a null entry.
    static const char* const names[CONNECTOR_DATA_LISTENER_NUM] = {
      "ON_BUFFER_WRITE",     "ON_BUFFER_FULL",   "ON_BUFFER_WRITE_TIMEOUT",
      "ON_BUFFER_OVERWRITE", "ON_BUFFER_READ",   "ON_SEND",
      "ON_RECEIVED",         "ON_RECEIVER_FULL", "ON_RECEIVER_TIMEOUT",
      "ON_RECEIVER_ERROR"};
    if (type < 0 || type >= CONNECTOR_DATA_LISTENER_NUM)
      {
        return "";
      }
    return names[type];
  }

  const char* ConnectorListener::toString(ConnectorListenerType type)
  {
    // The same rule of order holds here.
    static const char* const names[CONNECTOR_LISTENER_NUM] = {
      "ON_BUFFER_EMPTY",   "ON_BUFFER_READ_TIMEOUT", "ON_SENDER_EMPTY",
      "ON_SENDER_TIMEOUT", "ON_SENDER_ERROR",        "ON_CONNECT",
      "ON_DISCONNECT"};
    if (type < 0 || type >= CONNECTOR_LISTENER_NUM)
      {
        return "";
      }
    return names[type];
  }

}
