// A component process for the port tests: the manager is one per process,
// so each component whose ports other processes connect lives in a program
// of its own.
//
//   port_probe <type name> <creation parameters or -> <working directory> [manager options...]
//
// It registers a component type of that name, creates its first instance
// ("<type name>0") with the parameters ("key=value&key=value"), prints
// "ior: <component reference>" and "probe: ready", and serves until the
// manager is shut down (SIGTERM or SIGINT).
//
// The component owns an output port "out" and the input ports named by its
// property "test.inports" (default "in,a.b"). The ports take part in the
// connection chain trivially: each publishes its name into the connection's
// property "test.published" and, when it subscribes, reports what all ports
// published. Every step, connection callback and port-connect event is
// printed as it happens, one line each:
//
//   event: <port name> <connector id> <what> [<result>]
//
// and one listener of ON_CONNECTED removes itself the first time it runs,
// then prints "self-removed" from its own members.

#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/InPortBase.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/OutPortBase.h>

#include <plinth/StringUtil.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComponentProbeMain.h"

namespace
{
  std::mutex printMutex; //!< one line at a time from every ORB thread

  void print(const std::string& line)
  {
    std::lock_guard<std::mutex> guard(printMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  void event(const std::string& port, const RTC::ConnectorProfile& prof, const std::string& what)
  {
    print("event: " + port + " " + static_cast<const char*>(prof.connector_id) + " " + what);
  }

  //! Prints the step it stands for.
  class Callback : public RTC::ConnectionCallback
  {
  public:
    Callback(RTC::PortBase& port, const char* what) : m_port(port), m_what(what) {}
    void operator()(RTC::ConnectorProfile& prof) override
    {
      event(m_port.getName(), prof, std::string("callback ") + m_what);
    }
  private:
    RTC::PortBase& m_port;
    const char* m_what;
  };

  //! A data-port base that takes part in the chain trivially.
  template <class Base>
  class ChainPort : public Base
  {
  public:
    explicit ChainPort(const char* name) : Base(name, "IDL:RTC/TimedLong:1.0")
    {
      const char* what[] = {"publish", "subscribe", "connected", "unsubscribe", "disconnected"};
      for (const char* w : what)
        {
          m_callbacks.push_back(std::make_unique<Callback>(*this, w));
        }
      this->setOnPublishInterfaces(m_callbacks[0].get());
      this->setOnSubscribeInterfaces(m_callbacks[1].get());
      this->setOnConnected(m_callbacks[2].get());
      this->setOnUnsubscribeInterfaces(m_callbacks[3].get());
      this->setOnDisconnected(m_callbacks[4].get());
    }
    ~ChainPort() override
    {
      for (auto setter :
           {&RTC::PortBase::setOnPublishInterfaces, &RTC::PortBase::setOnSubscribeInterfaces,
            &RTC::PortBase::setOnConnected, &RTC::PortBase::setOnUnsubscribeInterfaces,
            &RTC::PortBase::setOnDisconnected})
        {
          (this->*setter)(nullptr);
        }
    }
    void activateInterfaces() override {}
    void deactivateInterfaces() override {}

  protected:
    RTC::ReturnCode_t publishInterfaces(RTC::ConnectorProfile& prof) override
    {
      const RTC::ReturnCode_t ret = this->_publishInterfaces();
      event(this->getName(), prof, "publishInterfaces " + std::to_string(ret));
      if (ret == RTC::RTC_OK)
        {
          NVUtil::appendStringValue(prof.properties, "test.published", this->getName());
        }
      return ret;
    }
    RTC::ReturnCode_t subscribeInterfaces(const RTC::ConnectorProfile& prof) override
    {
      event(this->getName(), prof,
            "subscribeInterfaces " + NVUtil::toString(prof.properties, "test.published"));
      return RTC::RTC_OK;
    }
    void unsubscribeInterfaces(const RTC::ConnectorProfile& prof) override
    {
      event(this->getName(), prof, "unsubscribeInterfaces");
    }

  private:
    std::vector<std::unique_ptr<Callback>> m_callbacks;
  };

  class TestInPort : public ChainPort<RTC::InPortBase>
  {
  public:
    using ChainPort::ChainPort;
    bool read() override { return false; }
  };

  class TestOutPort : public ChainPort<RTC::OutPortBase>
  {
  public:
    using ChainPort::ChainPort;
    bool write() override { return false; }
  };

  class Printer : public RTC::PortConnectListener
  {
  public:
    explicit Printer(RTC::PortConnectListenerType type) : m_type(type) {}
    void operator()(const char* port, RTC::ConnectorProfile& prof) override
    {
      event(port, prof, toString(m_type));
    }
  private:
    RTC::PortConnectListenerType m_type;
  };

  class RetPrinter : public RTC::PortConnectRetListener
  {
  public:
    explicit RetPrinter(RTC::PortConnectRetListenerType type) : m_type(type) {}
    void operator()(const char* port, RTC::ConnectorProfile& prof, RTC::ReturnCode_t ret) override
    {
      event(port, prof, std::string(toString(m_type)) + " " + std::to_string(ret));
    }
  private:
    RTC::PortConnectRetListenerType m_type;
  };

  //! Removes itself (and so, added with auto-clean, deletes itself) and
  //! then still uses its members: only safe when the holder defers the
  //! deletion until its notification is over.
  class SelfRemoving : public RTC::PortConnectRetListener
  {
  public:
    explicit SelfRemoving(RTC::RTObject_impl& comp) : m_comp(comp) {}
    void operator()(const char* port, RTC::ConnectorProfile& prof, RTC::ReturnCode_t) override
    {
      m_comp.removePortConnectRetListener(RTC::ON_CONNECTED, this);
      event(port, prof, m_text);
    }
  private:
    RTC::RTObject_impl& m_comp;
    std::string m_text = "self-removed";
  };

  class PortProbe : public RTC::DataFlowComponentBase
  {
  public:
    explicit PortProbe(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager), m_out("out") {}

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      for (int type = 0; type < RTC::PORT_CONNECT_LISTENER_NUM; ++type)
        {
          const auto kind = static_cast<RTC::PortConnectListenerType>(type);
          addPortConnectListener(kind, new Printer(kind), true);
        }
      for (int type = 0; type < RTC::PORT_CONNECT_RET_LISTENER_NUM; ++type)
        {
          const auto kind = static_cast<RTC::PortConnectRetListenerType>(type);
          addPortConnectRetListener(kind, new RetPrinter(kind), true);
        }
      addPortConnectRetListener(RTC::ON_CONNECTED, new SelfRemoving(*this), true);

      addOutPort("out", m_out);
      const std::string names = getProperties().getProperty("test.inports", "in,a.b");
      for (const std::string& name : plinth::split(names, ","))
        {
          m_in.push_back(std::make_unique<TestInPort>(name.c_str()));
          addInPort(name.c_str(), *m_in.back());
        }
      return RTC::RTC_OK;
    }

  private:
    TestOutPort m_out;
    std::vector<std::unique_ptr<TestInPort>> m_in;
  };
}

int main(int argc, char** argv)
{
  return porttest::componentProbeMain(argc, argv, "port_probe", "component of the port tests",
                                      RTC::Create<PortProbe>, RTC::Delete<PortProbe>);
}
