#ifndef VELA_CONNECTORINFO_H
#define VELA_CONNECTORINFO_H

#include <vela/Export.h>

#include <plinth/Properties.h>

#include <string>
#include <vector>

namespace RTC
{
  /*!
   * A connection as the data path sees it: its name and id (from the
   * connector profile), the stringified references of the ports it joins,
   * in the profile's order, and its property view (the port's properties
   * overlaid with the profile's "dataport" keys). A plain value: every
   * connector keeps its own copy, and every connector listener gets it.
   */
  class VELA_API ConnectorInfo
  {
  public:
    ConnectorInfo() = default;
    ConnectorInfo(const char* name_, const char* id_, std::vector<std::string> ports_,
                  plinth::Properties properties_)
      : name(name_ != nullptr ? name_ : ""),
        id(id_ != nullptr ? id_ : ""),
        ports(std::move(ports_)),
        properties(std::move(properties_))
    {
    }

    std::string name;
    std::string id;
    std::vector<std::string> ports;
    plinth::Properties properties;
  };
}

#endif
