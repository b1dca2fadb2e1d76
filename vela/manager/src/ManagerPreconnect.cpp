// The connections the manager makes at start between ports of components
// it has created: "manager.components.preconnect" entries of the form
// "comp0.out:comp1.in(key=value&key=value)" or, the same options after a
// question mark, "comp0.out:comp1.in?key=value&key=value".

#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/RTObject.h>

#include <plinth/Properties.h>
#include <plinth/StringUtil.h>

#include <string>
#include <vector>

namespace RTC
{
  namespace
  {
    //! The port named field (its whole profile name) among the component's
    //! ports; the last match wins; nil when none matches. names gets the
    //! names of all its ports, for a line that says what there is.
    //! outType gets the data type of the port found when it is an output
    //! port.
    PortService_var findPort(Logger& logger, RTObject_impl& comp, const std::string& compName,
                             const std::string& field, std::string& names, std::string& outType)
    {
      PortServiceList_var ports = comp.get_ports();
      RTC_DEBUG(logger, "%s has %d ports.", compName.c_str(), static_cast<int>(ports->length()));
      PortService_var found;
      names.clear();
      for (CORBA::ULong i = 0; i < ports->length(); ++i)
        {
          PortProfile_var prof = ports[i]->get_port_profile();
          const std::string name = static_cast<const char*>(prof->name);
          names += (names.empty() ? "" : ", ") + name;
          if (field == name)
            {
              RTC_DEBUG(logger, "port %s found: ", field.c_str());
              found = PortService::_duplicate(ports[i]);
              outType = NVUtil::toString(prof->properties, "port.port_type") == "DataOutPort"
                          ? NVUtil::toString(prof->properties, "dataport.data_type")
                          : std::string();
            }
        }
      if (names.empty())
        {
          names = "none";
        }
      return found;
    }
  }

  void Manager::preconnectPorts(const std::string& entry)
  {
    // The options follow "(" (their ")" removed) or "?".
    std::string pair = entry;
    std::string options;
    const std::string::size_type open = entry.find_first_of("(?");
    if (open != std::string::npos)
      {
        pair = entry.substr(0, open);
        options = entry.substr(open + 1);
        plinth::replaceString(options, ")", "");
      }
    std::vector<std::string> fields = plinth::split(pair, ":");
    for (std::string& field : fields)
      {
        plinth::eraseBothEndsBlank(field);
      }
    if (fields.size() != 2 || fields[0].empty() || fields[1].empty())
      {
        startupFailed("preconnect " + entry +
                      ": not of the form Comp0.port0:Comp1.port1 (options after \"?\")");
        return;
      }

    ComponentRef comps[2];
    std::string names[2];
    for (int i = 0; i < 2; ++i)
      {
        const std::vector<std::string> parts = plinth::split(fields[i], ".");
        names[i] = parts.empty() ? std::string() : parts.front();
        comps[i] = getHeldComponent(names[i].c_str());
        if (!comps[i])
          {
            startupFailed("preconnect " + entry + ": no component " + names[i] +
                          " (components: " + heldComponentNames() + ")");
            return;
          }
      }

    std::string trimmed = entry;
    plinth::eraseBothEndsBlank(trimmed);
    try
      {
        PortService_var ports[2];
        std::string sentType;
        for (int i = 0; i < 2; ++i)
          {
            std::string portNames;
            std::string outType;
            ports[i] = findPort(m_logger, *comps[i], names[i], fields[i], portNames, outType);
            if (sentType.empty())
              {
                sentType = outType;
              }
            if (CORBA::is_nil(ports[i]))
              {
                startupFailed("preconnect " + trimmed + ": " + names[i] + " has no port " +
                              fields[i] + " (its ports: " + portNames + ")");
                return;
              }
          }

        plinth::Properties prop;
        prop.setProperty("dataport.dataflow_type", "push");
        prop.setProperty("dataport.interface_type", "corba_cdr");
        // The type the output port sends, as a tool that connects ports
        // names it: an input port of another type names it when it drops
        // the data.
        if (!sentType.empty())
          {
            prop.setProperty("dataport.data_type", sentType);
          }
        for (const std::string& option : plinth::split(options, "&"))
          {
            const std::vector<std::string> kv = plinth::split(option, "=");
            if (kv.size() == 2)
              {
                prop.setProperty("dataport." + kv[0], kv[1]);
              }
          }
        ConnectorProfile cprof;
        cprof.name = CORBA::string_dup(trimmed.c_str());
        cprof.connector_id = CORBA::string_dup("");
        cprof.ports.length(2);
        cprof.ports[0] = PortService::_duplicate(ports[0]);
        cprof.ports[1] = PortService::_duplicate(ports[1]);
        NVUtil::copyFromProperties(cprof.properties, prop);
        if (ports[0]->connect(cprof) != RTC_OK)
          {
            startupFailed("preconnect " + trimmed + ": the ports refused the connection");
          }
      }
    catch (const CORBA::Exception&)
      {
        // A port that cannot be reached keeps no other entry from being
        // connected.
        startupFailed("preconnect " + trimmed + ": a port could not be reached");
      }
  }
}
