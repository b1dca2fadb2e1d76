/*
 * Holds what push and pull connectors share: the connection's profile and the byte order, little
 * endian until setEndian() changes it.
 */
#include <vela/detail/OutPortConnector.h>

namespace RTC
{
  OutPortConnector::OutPortConnector(ConnectorInfo& info)
    : logger("OutPortConnector"),
      connectorInfo(info),
      littleEndian(true)
  {
  }

  OutPortConnector::~OutPortConnector() = default;

  const ConnectorInfo& OutPortConnector::profile()
  {
    RTC_TRACE(logger, "profile()");
    return connectorInfo;
  }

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

  // Fallback for connectors without a gathered path: the data is flattened and goes through
  // write(). OutPortPushConnector overrides it to hand the pieces on.
  DataPortStatus::Enum OutPortConnector::writeGathered(CdrGatherStream& data)
  {
    return write(data.flat());
  }
}
