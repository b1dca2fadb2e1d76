/*
 * Turns a port's configuration into what it offers and what one connection works with. At
 * initialisation mergeProperties has to come first, because connectionLimit and allowedTypes read
 * the merged result. For a connection, connectionProperties lays the profile over the port's
 * settings, and dataflowType and connectorInfo work from that view. The functions keep no state of
 * their own.
 */
#include "DataPortSupport.h"

#include <vela/CORBA_SeqUtil.h>
#include <vela/NVUtil.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

#include <algorithm>
#include <iterator>

namespace RTC
{
  namespace dataport
  {
    void describe(PortProfile& profile, const char* port_type, const char* data_type)
    {
      const CORBA::ULong len = profile.properties.length();
      profile.properties.length(len + 2);
      profile.properties[len] = NVUtil::newNV("port.port_type", port_type);
      profile.properties[len + 1] =
        NVUtil::newNV("dataport.data_type", data_type != nullptr ? data_type : "");
    }

    void mergeProperties(plinth::Mutex& profileMutex, PortProfile& profile, plinth::Properties& own,
                         const plinth::Properties& node)
    {
      own << node;
      SDOPackage::NVList nv;
      NVUtil::copyFromProperties(nv, own);
      // The list is built before the lock is taken, so the profile is blocked just for the append.
      plinth::Guard<plinth::Mutex> guard(profileMutex);
      NVUtil::append(profile.properties, nv);
    }

    int connectionLimit(Logger& logger, const plinth::Properties& own)
    {
      std::string text = own.getProperty("connection_limit", "-1");
      // An empty value counts as absent: it gives -1 without the error logged for text that is not
      // a number.
      if (text.empty())
        {
          text = "-1";
        }
      int limit = -1;
      if (!plinth::stringTo(limit, text.c_str()))
        {
          RTC_ERROR(logger, "invalid connection_limit value: %s", text.c_str());
          // Set again so that the result does not depend on what a failed conversion left in
          // limit.
          limit = -1;
        }
      return limit;
    }

    std::vector<std::string> allowedTypes(Logger& logger, plinth::Properties& own, const char* key,
                                          std::vector<std::string> available,
                                          const char* allowed_log)
    {
      // set_intersection below needs both lists sorted; sorting here also makes the early returns
      // ascending.
      std::sort(available.begin(), available.end());
      if (own.hasKey(key) == nullptr)
        {
          return available;
        }
      // A reference, so normalising rewrites the port's stored property.
      std::string& value = own[key];
      plinth::normalize(value);
      if (value == "all")
        {
          return available;
        }
      RTC_DEBUG(logger, allowed_log, value.c_str());
      std::vector<std::string> allowed = plinth::split(value, ",");
      std::sort(allowed.begin(), allowed.end());
      std::vector<std::string> types;
      // With "a", "b" and "c" available and "c,x,c" allowed, the result is "c" once; the unknown
      // "x" is dropped.
      std::set_intersection(available.begin(), available.end(), allowed.begin(), allowed.end(),
                            std::back_inserter(types));
      return types;
    }

    plinth::Properties connectionProperties(const plinth::Properties& own,
                                            const ConnectorProfile& cprof, const char* side)
    {
      plinth::Properties prop(own);
      plinth::Properties given;
      NVUtil::copyToProperties(given, cprof.properties);
      if (const plinth::Properties* node = given.findNode("dataport"))
        {
          prop << *node;
        }
      // Applied second, so the side wins: "dataport.dataflow_type" = "push" with
      // "dataport.inport.dataflow_type" = "pull" gives "pull" for an in-port.
      if (const plinth::Properties* node = given.findNode(std::string("dataport.") + side))
        {
          prop << *node;
        }
      return prop;
    }

    void offerByteOrders(Logger& logger, ConnectorProfile& cprof)
    {
      // An entry that is already there is kept, whatever its value.
      if (NVUtil::find_index(cprof.properties, "dataport.serializer.cdr.endian") < 0)
        {
          RTC_TRACE(logger, "ConnectorProfile dataport.serializer.cdr.endian set.");
          CORBA_SeqUtil::push_back(cprof.properties,
                                   NVUtil::newNV("dataport.serializer.cdr.endian", "little,big"));
        }
    }

    std::string dataflowType(const plinth::Properties& prop)
    {
      std::string flow = prop.getProperty("dataflow_type");
      plinth::normalize(flow);
      return flow;
    }

    ConnectorInfo connectorInfo(const ConnectorProfile& cprof, const plinth::Properties& prop)
    {
      return ConnectorInfo(cprof.name, cprof.connector_id, CORBA_SeqUtil::refToVstring(cprof.ports),
                           prop);
    }
  }
}
