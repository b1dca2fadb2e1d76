/*
 * Base of the receiving end of a connection: it keeps the connector's profile, buffer pointer and
 * byte order, and builds an in-place read on top of read().
 */
#include <vela/detail/InPortConnector.h>

namespace RTC
{
  // Little endian holds until setEndian is called.
  InPortConnector::InPortConnector(ConnectorInfo& info, BufferBase<cdrMemoryStream>* buffer_)
    : logger("InPortConnector"),
      connectorInfo(info),
      buffer(buffer_),
      littleEndian(true)
  {
  }

  InPortConnector::~InPortConnector() = default;

  const ConnectorInfo& InPortConnector::profile()
  {
    RTC_TRACE(logger, "profile()");
    return connectorInfo;
  }

  const char* InPortConnector::id()
  {
    RTC_TRACE(logger, "id() = %s", connectorInfo.id.c_str());
    return connectorInfo.id.c_str();
  }

  const char* InPortConnector::name()
  {
    RTC_TRACE(logger, "name() = %s", connectorInfo.name.c_str());
    return connectorInfo.name.c_str();
  }

  BufferBase<cdrMemoryStream>* InPortConnector::getBuffer()
  {
    return buffer;
  }

  // Reads into a local stream, so the visitor must not keep a reference to it past its call; on
  // any status but PORT_OK it isn't called.
  DataPortStatus::Enum InPortConnector::readInPlace(BufferBase<cdrMemoryStream>::Visitor& visit)
  {
    cdrMemoryStream data;
    const Enum status = read(data);
    if (status == PORT_OK)
      {
        visit(data);
      }
    return status;
  }

  // The in-port provider asks for this order at each datum it takes, before filling the buffer's
  // element.
  void InPortConnector::setEndian(bool little)
  {
    RTC_TRACE(logger, "setEndian() = %s", little ? "little" : "big");
    littleEndian = little;
  }

  bool InPortConnector::isLittleEndian()
  {
    return littleEndian;
  }
}
