#ifndef VELA_PORT_DATAPORTINIT_H
#define VELA_PORT_DATAPORTINIT_H

// What the two data-port bases share: the port-type entries of the
// profile at construction, and the first steps of init.

#include <vela/Logger.h>
#include <vela/idl/RTC.hh>

#include <plinth/Mutex.h>
#include <plinth/Properties.h>

namespace RTC
{
  namespace dataport
  {
    //! Lists "port.port_type" and "dataport.data_type" in the profile.
    void describe(PortProfile& profile, const char* port_type, const char* data_type);

    /*!
     * Merges node into own, appends every key of own to the profile's
     * properties (under profileMutex) and reads "connection_limit": true
     * with the limit in limit, or false after logging a value that is not
     * a number.
     */
    bool init(Logger& logger, plinth::Mutex& profileMutex, PortProfile& profile,
              plinth::Properties& own, const plinth::Properties& node, int& limit);
  }
}

#endif
