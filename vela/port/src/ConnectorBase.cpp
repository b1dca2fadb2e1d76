/*
 * Supplies what the input and output connectors inherit: access to the connection's profile, the
 * byte order flag, which starts as little endian, and fallbacks for in-place reading and gathered
 * writing. Both fallbacks route the call to the derived connector's plain read or write, so a
 * connector that handles only whole streams works without overriding them.
 */
#include <vela/InPortConnector.h>
#include <vela/OutPortConnector.h>

namespace RTC
{
  // ---- input side --------------------------------------------------------

  InPortConnector::InPortConnector(ConnectorInfo& info, BufferBase<cdrMemoryStream>* buffer_)
    : logger("InPortConnector"), connectorInfo(info), buffer(buffer_), littleEndian(true)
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

  DataPortStatus::Enum InPortConnector::readInPlace(BufferBase<cdrMemoryStream>::Visitor& visit)
  {
    // The visitor sees a local stream that dies on return, so it must not keep a reference to it;
    // it is called for PORT_OK alone.
    cdrMemoryStream data;
    const Enum status = read(data);
    if (status == PORT_OK)
      {
        visit(data);
      }
    return status;
  }

  void InPortConnector::setEndian(bool little)
  {
    RTC_TRACE(logger, "setEndian() = %s", little ? "little" : "big");
    littleEndian = little;
  }

  bool InPortConnector::isLittleEndian()
  {
    return littleEndian;
  }

  // ---- output side -------------------------------------------------------

  OutPortConnector::OutPortConnector(ConnectorInfo& info)
    : logger("OutPortConnector"), connectorInfo(info), littleEndian(true)
  {
  }

  OutPortConnector::~OutPortConnector() = default;

  const ConnectorInfo& OutPortConnector::profile()
  {
    RTC_TRACE(logger, "profile()");
    return connectorInfo;
  }

  // The pointer belongs to the string in the connector's own ConnectorInfo copy: it must not be
  // freed, or used once the connector is destroyed.
  const char* OutPortConnector::id()
  {
    RTC_TRACE(logger, "id() = %s", connectorInfo.id.c_str());
    return connectorInfo.id.c_str();
  }

  const char* OutPortConnector::name()
  {
    RTC_TRACE(logger, "name() = %s", connectorInfo.name.c_str());
    return connectorInfo.name.c_str();
  }

  void OutPortConnector::setEndian(bool little)
  {
    RTC_TRACE(logger, "setEndian() = %s", little ? "little" : "big");
    littleEndian = little;
  }

  bool OutPortConnector::isLittleEndian()
  {
    return littleEndian;
  }

  DataPortStatus::Enum OutPortConnector::writeGathered(CdrGatherStream& data)
  {
    // OutPortPullConnector does not override this, so its typed writes pass here before they reach
    // its buffer.
    return write(data.flat());
  }
}
