/*
 * Gives a port profile its type entries, then merges configuration into the port's properties and
 * reads the connection limit from the merged result.
 */
#include "DataPortInit.h"

#include <vela/NVUtil.h>

#include <plinth/Guard.h>
#include <plinth/StringUtil.h>

namespace RTC
{
  namespace dataport
  {
    void describe(PortProfile& profile, const char* port_type, const char* data_type)
    {
      // The old length is the first new index: with 3 entries present, the new ones go to 3 and 4.
      const CORBA::ULong len = profile.properties.length();
      profile.properties.length(len + 2);
      profile.properties[len] = NVUtil::newNV("port.port_type", port_type);
      profile.properties[len + 1] =
        NVUtil::newNV("dataport.data_type", data_type != nullptr ? data_type : "");
    }

    bool init(Logger& logger, plinth::Mutex& profileMutex, PortProfile& profile,
              plinth::Properties& own, const plinth::Properties& node, int& limit)
    {
      own << node;
      {
        SDOPackage::NVList nv;
        NVUtil::copyFromProperties(nv, own);
        // Locked after the conversion, so the mutex is held just for the append.
        plinth::Guard<plinth::Mutex> guard(profileMutex);
        NVUtil::append(profile.properties, nv);
      }
      const std::string text = own.getProperty("connection_limit", "-1");
      if (!plinth::stringTo(limit, text.c_str()))
        {
          RTC_ERROR(logger, "invalid connection_limit value: %s", text.c_str());
          return false;
        }
      return true;
    }
  }
}
