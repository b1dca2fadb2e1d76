/*
 * Makes and configures a connector's buffer and fires its disconnect event, turning an unknown
 * buffer type or a refused setting into a log line and a null or false result that the caller must
 * check.
 */
#include "ConnectorPieces.h"

#include <exception>
#include <string>

namespace RTC
{
  namespace connector
  {
    CdrBuffer* createBuffer(Logger& logger, ConnectorInfo& info)
    {
      const std::string type = info.properties.getProperty("buffer_type", "ring_buffer");
      CdrBuffer* buffer = CdrBufferFactory::instance().createObject(type);
      if (buffer == nullptr)
        {
          RTC_ERROR(logger, "buffer type not found: %s", type.c_str());
        }
      return buffer;
    }

    bool configureBuffer(Logger& logger, CdrBuffer& buffer, ConnectorInfo& info)
    {
      // Exceptions derived from std::exception become false; others pass through to the caller,
      // and the buffer stays the caller's either way.
      try
        {
          buffer.init(info.properties.getNode("buffer"));
          return true;
        }
      catch (const std::exception& e)
        {
          RTC_ERROR(logger, "invalid buffer settings: %s", e.what());
          return false;
        }
    }

    void fireDisconnect(Logger& logger, ConnectorListeners& listeners, const ConnectorInfo& info)
    {
      try
        {
          listeners.eventListeners[ON_DISCONNECT].notify(info);
        }
      catch (...)
        {
          RTC_ERROR(logger, "an ON_DISCONNECT listener failed");
        }
    }
  }
}
