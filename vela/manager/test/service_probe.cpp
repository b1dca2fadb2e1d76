// A component process for the service-port tests (the manager is one per
// process):
//
//   service_probe <type name> <creation parameters or -> <working directory> [manager options...]
//
// It serves the instance of that type that the parameter "test.instance"
// names (default "<type name>0"; see ComponentProbeMain.h).
//
// The component has two service ports. "svc" provides one Echo servant per
// item "<instance>:<type>" of "test.provides", each answering
// "<instance>:<text>"; "svc2" requires one Echo per item of
// "test.requires". Each cycle of onExecute calls every required interface
// with "ping" (once while it stays unbound) and prints what happened
// whenever that changes:
//
//   state <component> <interface instance>: answer <reply> | failed <exception>

#include "EchoServant.h"

#include <vela/CorbaPort.h>
#include <vela/DataFlowComponentBase.h>

#include <plinth/StringUtil.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ComponentProbeMain.h"

namespace
{
  struct Interface
  {
    std::string instance;
    std::string type;
  };

  std::vector<Interface> interfaces(const std::string& list)
  {
    std::vector<Interface> found;
    for (const std::string& item : plinth::split(list, ","))
      {
        const std::vector<std::string> parts = plinth::split(item, ":");
        if (parts.size() == 2)
          {
            found.push_back({parts[0], parts[1]});
          }
      }
    return found;
  }

  //! What a call through a holder that holds nothing gives.
  const std::string UNBOUND = "failed INV_OBJREF";

  class ServiceProbe : public RTC::DataFlowComponentBase
  {
  public:
    explicit ServiceProbe(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_svc("svc"),
        m_svc2("svc2")
    {
    }

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      for (const Interface& i : interfaces(getProperties().getProperty("test.provides")))
        {
          m_servants.push_back(std::make_unique<servicetest::EchoServant>(i.instance));
          m_svc.registerProvider(i.instance.c_str(), i.type.c_str(), *m_servants.back());
        }
      for (const Interface& i : interfaces(getProperties().getProperty("test.requires")))
        {
          m_consumers.push_back(std::make_unique<Required>());
          m_consumers.back()->name = i.instance;
          m_svc2.registerConsumer(i.instance.c_str(), i.type.c_str(), m_consumers.back()->consumer);
        }
      addPort(m_svc);
      addPort(m_svc2);
      return RTC::RTC_OK;
    }

    RTC::ReturnCode_t onExecute(RTC::ExecutionContextHandle_t) override
    {
      for (const std::unique_ptr<Required>& r : m_consumers)
        {
          ServicePortTest::Echo_var echo = r->consumer.operator->();
          if (CORBA::is_nil(echo) && r->state == UNBOUND)
            {
              continue; // the call would only fail the same way again
            }
          std::string state;
          try
            {
              CORBA::String_var answer = echo->reply("ping");
              state = std::string("answer ") + answer.in();
            }
          catch (const CORBA::SystemException& e)
            {
              state = std::string("failed ") + e._name();
            }
          if (state != r->state)
            {
              r->state = state;
              std::printf("state %s %s: %s\n", getInstanceName(), r->name.c_str(), state.c_str());
              std::fflush(stdout);
            }
        }
      return RTC::RTC_OK;
    }

  private:
    struct Required
    {
      std::string name;
      servicetest::EchoConsumer consumer;
      std::string state; //!< what was printed last (the context's thread only)
    };

    // Servants and consumers outlive the ports that use them.
    std::vector<std::unique_ptr<servicetest::EchoServant>> m_servants;
    std::vector<std::unique_ptr<Required>> m_consumers;
    RTC::CorbaPort m_svc;
    RTC::CorbaPort m_svc2;
  };
}

int main(int argc, char** argv)
{
  return porttest::componentProbeMain(argc, argv, "service_probe",
                                      "component of the service-port tests",
                                      RTC::Create<ServiceProbe>, RTC::Delete<ServiceProbe>);
}
