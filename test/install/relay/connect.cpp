// relay-connect <writer manager IOR> <writer instance> <reader manager IOR>
//               <reader instance> [<key>=<value>...]
// Connects "<writer>.out" to "<reader>.in" (push, corba_cdr, flush, and the
// connector properties given), the components found through their
// managers' get_components. Exit status 0 once the connection is made.

#include <vela/idl/Manager.hh>
#include <vela/idl/RTC.hh>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
  // Goes from the manager to its components and from the matching one to its ports, with remote
  // calls at each step. The caller owns the result and should hold it in a _var. Nil means that
  // the IOR is no manager's or that no such port was found; CORBA exceptions pass through to the
  // caller.
  RTC::PortService_ptr findPort(CORBA::ORB_ptr orb, const char* ior, const std::string& instance,
                                const std::string& port)
  {
    CORBA::Object_var obj = orb->string_to_object(ior);
    Vela::Manager_var manager = Vela::Manager::_narrow(obj);
    if (CORBA::is_nil(manager))
      {
        return RTC::PortService::_nil();
      }
    RTC::RTCList_var comps = manager->get_components();
    for (CORBA::ULong i = 0; i < comps->length(); ++i)
      {
        RTC::ComponentProfile_var prof = comps[i]->get_component_profile();
        if (instance != prof->instance_name.in())
          {
            continue;
          }
        RTC::PortServiceList_var ports = comps[i]->get_ports();
        for (CORBA::ULong j = 0; j < ports->length(); ++j)
          {
            RTC::PortProfile_var portProf = ports[j]->get_port_profile();
            // Port profiles carry the full name, so instance "w0" and port "out" match "w0.out".
            if (instance + "." + port == portProf->name.in())
              {
                // The list releases its references when it goes out of scope, so the one returned
                // must be a duplicate.
                return RTC::PortService::_duplicate(ports[j]);
              }
          }
      }
    return RTC::PortService::_nil();
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
    {
      std::fprintf(stderr, "usage: relay-connect <writer manager IOR> <writer> "
                           "<reader manager IOR> <reader> [<key>=<value>...]\n");
      return 2;
    }
  // The ORB is shown only the program name, so it neither interprets nor removes the arguments
  // read below by index.
  int orbArgc = 1;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, argv);
  // Failure is assumed until connect answers RTC_OK; a usage error has its own status, 2.
  int status = 1;
  try
    {
      RTC::PortService_var out = findPort(orb, argv[1], argv[2], "out");
      RTC::PortService_var in = findPort(orb, argv[3], argv[4], "in");
      if (CORBA::is_nil(out) || CORBA::is_nil(in))
        {
          std::fprintf(stderr, "relay-connect: %s.out or %s.in not found\n", argv[2], argv[4]);
        }
      else
        {
          std::vector<std::pair<std::string, std::string>> props = {
            {"dataport.dataflow_type", "push"},
            {"dataport.interface_type", "corba_cdr"},
            {"dataport.subscription_type", "flush"},
          };
          // Given properties are appended, so repeating one of the keys above adds a second entry
          // and does not replace the first.
          for (int i = 5; i < argc; ++i)
            {
              const std::string arg = argv[i];
              const std::string::size_type eq = arg.find('=');
              // Splits at the first '=': "a=b=c" gives key "a" and value "b=c". Without one, the
              // whole argument becomes the key and the value is empty.
              props.emplace_back(arg.substr(0, eq),
                                 eq == std::string::npos ? std::string() : arg.substr(eq + 1));
            }
          RTC::ConnectorProfile prof;
          prof.name = CORBA::string_dup((std::string(argv[2]) + "-" + argv[4]).c_str());
          prof.connector_id = CORBA::string_dup("");
          prof.ports.length(2);
          // Assigning to the element hands over a reference, so a duplicate is stored and out and
          // in keep their own.
          prof.ports[0] = RTC::PortService::_duplicate(out);
          prof.ports[1] = RTC::PortService::_duplicate(in);
          prof.properties.length(static_cast<CORBA::ULong>(props.size()));
          for (CORBA::ULong i = 0; i < props.size(); ++i)
            {
              prof.properties[i].name = CORBA::string_dup(props[i].first.c_str());
              // Inserting a const char* copies the text into the Any as a string.
              prof.properties[i].value <<= props[i].second.c_str();
            }
          const RTC::ReturnCode_t result = out->connect(prof);
          if (result == RTC::RTC_OK)
            {
              status = 0;
            }
          else
            {
              std::fprintf(stderr, "relay-connect: connect answered %d\n",
                           static_cast<int>(result));
            }
        }
    }
  catch (const CORBA::Exception& e)
    {
      std::fprintf(stderr, "relay-connect: CORBA exception %s\n", e._name());
    }
  // Also reached after a caught CORBA exception. The port references were released on leaving the
  // try block, before the ORB goes.
  orb->destroy();
  return status;
}
