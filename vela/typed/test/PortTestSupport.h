#ifndef VELA_TYPED_TEST_PORTTESTSUPPORT_H
#define VELA_TYPED_TEST_PORTTESTSUPPORT_H

// What the data-port tests share: connector profiles made of name-value
// maps, and port initialisation from one.

#include <vela/NVUtil.h>
#include <vela/idl/RTC.hh>

#include <plinth/Properties.h>

#include <map>
#include <string>
#include <vector>

namespace porttest
{
  typedef std::map<std::string, std::string> Props;

  //! A profile named "test" over the ports, with the pairs of props and,
  //! where props has none of that name, of defaults.
  inline RTC::ConnectorProfile profileOf(const std::vector<RTC::PortService_ptr>& ports,
                                         Props props, const Props& defaults)
  {
    props.insert(defaults.begin(), defaults.end());
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("test");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(static_cast<CORBA::ULong>(ports.size()));
    for (CORBA::ULong i = 0; i < ports.size(); ++i)
      {
        prof.ports[i] = RTC::PortService::_duplicate(ports[i]);
      }
    for (const auto& kv : props)
      {
        const CORBA::ULong len = prof.properties.length();
        prof.properties.length(len + 1);
        prof.properties[len] = NVUtil::newNV(kv.first.c_str(), kv.second.c_str());
      }
    return prof;
  }

  //! Calls the port's init with the pairs as its configuration node.
  template <class Port>
  void initPort(Port& port, const Props& props = {})
  {
    plinth::Properties prop;
    for (const auto& kv : props)
      {
        prop.setProperty(kv.first, kv.second);
      }
    port.init(prop);
  }
}

#endif
