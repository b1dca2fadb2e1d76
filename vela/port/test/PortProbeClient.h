#ifndef VELA_PORT_TEST_PORTPROBECLIENT_H
#define VELA_PORT_TEST_PORTPROBECLIENT_H

// The test side of port_probe: a probe process with its component, the
// references of its ports, connector profiles and what the probe printed.

#include <vela/NVUtil.h>
#include <vela/detail/PeerCalls.h>
#include <vela/idl/RTC.hh>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testkit/ManagerProcess.h>
#include <testkit/TestOrb.h>

namespace porttest
{
  // port_probe serving the first component of type `type` ("<type>0"),
  // created with the parameters, in a manager with this call time-out and
  // no timer.
  class Probe : public testkit::ManagerProcess
  {
  public:
    //! extra: further manager options; naming: names published through
    //! them.
    explicit Probe(const std::string& type, const std::string& params = "-",
                   int callTimeoutMs = 10000, const std::vector<std::string>& extra = {},
                   bool naming = false)
      : ManagerProcess({PORT_PROBE_PATH, type, params}, options(callTimeoutMs, naming), extra)
    {
    }

    //! The component, once the probe is ready; nil when it never got so far.
    RTC::RTObject_var component()
    {
      if (!child().waitForOutput("probe: ready"))
        {
          ADD_FAILURE() << "probe not ready:\n" << output();
          return RTC::RTObject::_nil();
        }
      // The test's calls reach a probe restarted at an address the test
      // talked to before as the framework's do (PeerCalls::retryOn).
      CORBA::Object_var obj = testkit::orb()->string_to_object(line("ior: ").c_str());
      RTC::PeerCalls::retryOn(obj);
      RTC::RTObject_var comp = RTC::RTObject::_narrow(obj);
      RTC::PeerCalls::retryOn(comp.in());
      return comp;
    }

    //! The port of that profile name; nil when the component has none.
    RTC::PortService_var port(const std::string& name)
    {
      RTC::RTObject_var comp = component();
      if (CORBA::is_nil(comp))
        {
          return RTC::PortService::_nil();
        }
      RTC::PortServiceList_var ports = comp->get_ports();
      for (CORBA::ULong i = 0; i < ports->length(); ++i)
        {
          RTC::PeerCalls::retryOn(ports[i]);
          RTC::PortProfile_var prof = ports[i]->get_port_profile();
          if (name == static_cast<const char*>(prof->name))
            {
              return RTC::PortService::_duplicate(ports[i]);
            }
        }
      ADD_FAILURE() << "no port " << name;
      return RTC::PortService::_nil();
    }

    //! What the probe printed of one port and one connection, in order:
    //! the rest of each "event: <port> <id> " line.
    std::vector<std::string> events(const std::string& port, const std::string& id) const
    {
      std::vector<std::string> found;
      const std::string out = output();
      const std::string marker = "event: " + port + " " + id + " ";
      for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
        {
          const auto start = at + marker.size();
          found.push_back(out.substr(start, out.find('\n', start) - start));
        }
      return found;
    }

  private:
    static testkit::ManagerOptions options(int callTimeoutMs, bool naming)
    {
      testkit::ManagerOptions options;
      options.timer = false;
      options.naming = naming;
      options.callTimeoutMs = callTimeoutMs;
      return options;
    }
  };

  //! A connector profile over the ports, with that id.
  inline RTC::ConnectorProfile connection(const std::vector<RTC::PortService_ptr>& ports,
                                          const std::string& id = "")
  {
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("test");
    prof.connector_id = CORBA::string_dup(id.c_str());
    prof.ports.length(static_cast<CORBA::ULong>(ports.size()));
    for (CORBA::ULong i = 0; i < ports.size(); ++i)
      {
        prof.ports[i] = RTC::PortService::_duplicate(ports[i]);
      }
    return prof;
  }

  //! The ids of the connections the port lists.
  inline std::vector<std::string> ids(RTC::PortService_ptr port)
  {
    std::vector<std::string> found;
    RTC::ConnectorProfileList_var list = port->get_connector_profiles();
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      {
        found.emplace_back(list[i].connector_id);
      }
    return found;
  }

  //! The string value of a property of a connector profile; empty when
  //! there is none.
  inline std::string property(const RTC::ConnectorProfile& prof, const char* name)
  {
    return NVUtil::toString(prof.properties, name);
  }
}

#endif
