#ifndef VELA_AUTHORING_TEST_DATAPORTPROBE_H
#define VELA_AUTHORING_TEST_DATAPORTPROBE_H

// What the tests that move data between processes share: a dataport_probe
// process serving one writing or reading component, and connecting two
// ports through the port interface. Including it registers the test
// program's one manager (testkit::ManagerEnvironment with probeOptions()),
// once however many of the program's files include it.

#include "PortTestSupport.h"

#include <vela/idl/RTC.hh>

#include <testkit/ManagerProcess.h>
#include <testkit/TestManager.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace porttest
{
  //! The options of the test manager and of every probe: INFO log, no
  //! timer, a call time-out of 5 s.
  inline testkit::ManagerOptions probeOptions()
  {
    testkit::ManagerOptions options;
    options.logLevel = "INFO";
    options.timer = false;
    options.callTimeoutMs = 5000;
    return options;
  }

  inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testkit::ManagerEnvironment(probeOptions()));

  //! A probe process serving one component of the type ("Writer" or
  //! "Reader", see dataport_probe.cpp) made with the creation parameters.
  class DataPortProbe : public testkit::ManagerProcess
  {
  public:
    //! options: more manager options ("-o", "key:value"), over the usual.
    DataPortProbe(const std::string& type, const std::string& params,
                  const std::vector<std::string>& options = {})
      : ManagerProcess({DATAPORT_PROBE_PATH, type, params}, probeOptions(), options)
    {
    }
    //! With manager options of the caller's own instead of the usual.
    DataPortProbe(const std::string& type, const std::string& params,
                  const testkit::ManagerOptions& manager,
                  const std::vector<std::string>& options = {})
      : ManagerProcess({DATAPORT_PROBE_PATH, type, params}, manager, options)
    {
    }

    RTC::RTObject_var component()
    {
      if (CORBA::is_nil(m_comp))
        {
          if (!child().waitForOutput("probe: ready"))
            {
              ADD_FAILURE() << "probe not ready:\n" << output();
              return RTC::RTObject::_nil();
            }
          CORBA::Object_var obj = testkit::ManagerEnvironment::manager().getORB()->string_to_object(
            line("ior: ").c_str());
          m_comp = RTC::RTObject::_narrow(obj);
        }
      return RTC::RTObject::_duplicate(m_comp);
    }

    //! The component's port whose name ends in "." and name.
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
          RTC::PortProfile_var prof = ports[i]->get_port_profile();
          const std::string full(prof->name);
          if (full.size() > name.size() &&
              full.compare(full.size() - name.size(), name.size(), name) == 0 &&
              full[full.size() - name.size() - 1] == '.')
            {
              return RTC::PortService::_duplicate(ports[i]);
            }
        }
      ADD_FAILURE() << "no port " << name;
      return RTC::PortService::_nil();
    }

    void activate()
    {
      RTC::RTObject_var comp = component();
      RTC::ExecutionContextList_var contexts = comp->get_owned_contexts();
      ASSERT_GT(contexts->length(), 0u);
      ASSERT_EQ(contexts[0]->activate_component(comp), RTC::RTC_OK);
    }

    void deactivate()
    {
      RTC::RTObject_var comp = component();
      RTC::ExecutionContextList_var contexts = comp->get_owned_contexts();
      ASSERT_GT(contexts->length(), 0u);
      ASSERT_EQ(contexts[0]->deactivate_component(comp), RTC::RTC_OK);
    }

    //! The rest of every output line that starts with prefix.
    std::vector<std::string> lines(const std::string& prefix) const
    {
      std::vector<std::string> found;
      std::istringstream in(output());
      for (std::string l; std::getline(in, l);)
        {
          if (l.compare(0, prefix.size(), prefix) == 0)
            {
              found.push_back(l.substr(prefix.size()));
            }
        }
      return found;
    }

  private:
    RTC::RTObject_var m_comp;
  };

  //! Connects the ports through the first one ("push" over "corba_cdr"
  //! with a "flush" publisher unless props say otherwise); the connection
  //! id, empty on failure.
  inline std::string connectPorts(RTC::PortService_ptr first, RTC::PortService_ptr second,
                                  Props props = {})
  {
    RTC::ConnectorProfile prof = profileOf({first, second}, std::move(props),
                                           {{"dataport.dataflow_type", "push"},
                                            {"dataport.interface_type", "corba_cdr"},
                                            {"dataport.subscription_type", "flush"}});
    if (first->connect(prof) != RTC::RTC_OK)
      {
        return std::string();
      }
    return std::string(prof.connector_id);
  }
}

#endif
