// The service port in one process: what a provider publishes and when its
// servant answers, how a consumer finds its provider in a connector profile
// and what it does with references it cannot use, and the component's
// operations for service ports; a service port deleted while a request
// still runs in it.

#include "EchoServant.h"

#include <vela/CORBA_SeqUtil.h>
#include <vela/ComponentRef.h>
#include <vela/CorbaPort.h>
#include <vela/DataFlowComponentBase.h>
#include <vela/Factory.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/detail/ServantLifetime.h>

#include <testkit/ManagerProcess.h>
#include <testkit/TestManager.h>
#include <testkit/WaitFor.h>

#include "InProcessManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace
{
  using servicetest::EchoConsumer;
  using servicetest::EchoServant;
  using Property = std::pair<std::string, std::string>;

  std::string log()
  {
    return testkit::ManagerEnvironment::log();
  }

  int logged(const std::string& text)
  {
    return testkit::occurrences(log(), text);
  }

  //! What a call of reply("x") on the object gives: the answer or
  //! "failed <exception>".
  std::string call(ServicePortTest::Echo_ptr echo)
  {
    try
      {
        CORBA::String_var answer = echo->reply("x");
        return answer.in();
      }
    catch (const CORBA::SystemException& e)
      {
        return std::string("failed ") + e._name();
      }
  }

  std::string call(EchoConsumer& consumer)
  {
    return call(consumer.operator->().in());
  }

  std::string call(const std::string& ior)
  {
    CORBA::Object_var obj = RTC::Manager::instance().getORB()->string_to_object(ior.c_str());
    ServicePortTest::Echo_var echo = ServicePortTest::Echo::_unchecked_narrow(obj);
    return call(echo.in());
  }

  //! A connector profile over the ports with these string properties.
  RTC::ConnectorProfile profile(const std::vector<RTC::PortBase*>& ports,
                                const std::vector<Property>& properties = {})
  {
    RTC::ConnectorProfile prof;
    prof.name = CORBA::string_dup("test");
    prof.connector_id = CORBA::string_dup("");
    prof.ports.length(static_cast<CORBA::ULong>(ports.size()));
    for (CORBA::ULong i = 0; i < ports.size(); ++i)
      {
        prof.ports[i] = ports[i]->getPortRef()._retn();
      }
    for (const Property& p : properties)
      {
        CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV(p.first.c_str(), p.second.c_str()));
      }
    return prof;
  }

  //! Connects the ports; the connection id, empty when it failed.
  std::string connect(const std::vector<RTC::PortBase*>& ports,
                      const std::vector<Property>& properties = {},
                      RTC::ReturnCode_t expected = RTC::RTC_OK)
  {
    RTC::ConnectorProfile prof = profile(ports, properties);
    EXPECT_EQ(ports[0]->connect(prof), expected);
    return expected == RTC::RTC_OK ? std::string(prof.connector_id) : std::string();
  }

  //! The value of a property of a connection as the port stores it.
  std::string stored(RTC::PortBase& port, const std::string& id, const char* key)
  {
    RTC::ConnectorProfile_var prof = port.get_connector_profile(id.c_str());
    return NVUtil::toString(prof->properties, key);
  }

  std::string publishedIor(RTC::CorbaPort& port, const char* instance)
  {
    const std::string id = connect({&port});
    const std::string ior = stored(port, id, (std::string("port.Echo.") + instance).c_str());
    EXPECT_EQ(port.disconnect(id.c_str()), RTC::RTC_OK);
    return ior;
  }

  void activate(RTC::PortBase& port, bool on)
  {
    if (on)
      {
        port.activateInterfaces();
      }
    else
      {
        port.deactivateInterfaces();
      }
  }

  TEST(ServicePort, ProvidersHaveOneReferenceAndAnswerWhileActive)
  {
    EchoServant a("a"), b("b"), twin("twin");
    std::string iorA;
    {
      RTC::CorbaPort port("svc");
      ASSERT_TRUE(port.registerProvider("a", "Echo", a));
      // A second provider of the same instance name is refused and leaves
      // no record: only the first is published.
      EXPECT_FALSE(port.registerProvider("a", "Echo", twin));

      RTC::PortProfile prof = port.getPortProfile();
      ASSERT_EQ(prof.interfaces.length(), 1u);
      EXPECT_STREQ(prof.interfaces[0].instance_name, "a");
      EXPECT_STREQ(prof.interfaces[0].type_name, "Echo");
      EXPECT_EQ(prof.interfaces[0].polarity, RTC::PROVIDED);
      EXPECT_EQ(NVUtil::toString(prof.properties, "port.port_type"), "CorbaPort");

      // Both key forms carry the same reference, and nothing else is
      // published.
      const std::string id = connect({&port});
      RTC::ConnectorProfile_var conn = port.get_connector_profile(id.c_str());
      ASSERT_EQ(conn->properties.length(), 2u);
      iorA = NVUtil::toString(conn->properties, "unknown.port.svc.provided.Echo.a");
      EXPECT_EQ(iorA.compare(0, 4, "IOR:"), 0) << iorA;
      EXPECT_EQ(NVUtil::toString(conn->properties, "port.Echo.a"), iorA);
      EXPECT_EQ(port.disconnect(id.c_str()), RTC::RTC_OK);

      // Inactive from registration until the interfaces are activated.
      EXPECT_EQ(call(iorA), "failed OBJECT_NOT_EXIST");
      activate(port, true);
      EXPECT_EQ(call(iorA), "a:x");

      // A provider registered while the port is active is active at once,
      // and the records copied as the list grows leave the first active.
      ASSERT_TRUE(port.registerProvider("b", "Echo", b));
      EXPECT_EQ(call(iorA), "a:x");
      const std::string iorB = publishedIor(port, "b");
      EXPECT_EQ(call(iorB), "b:x");

      activate(port, false);
      EXPECT_EQ(call(iorA), "failed OBJECT_NOT_EXIST");
      EXPECT_EQ(call(iorB), "failed OBJECT_NOT_EXIST");
      activate(port, true);
      EXPECT_EQ(call(iorA), "a:x");
      EXPECT_EQ(publishedIor(port, "a"), iorA);
      EXPECT_EQ(publishedIor(port, "b"), iorB);
    }
    // The port is gone, and its servants with it.
    EXPECT_EQ(call(iorA), "failed OBJECT_NOT_EXIST");
  }

  // A consumer port "user" with the consumer (Echo, echo0), a provider
  // port "svc" with the providers echo0 and other.
  class Binding : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      ASSERT_TRUE(m_svc.registerProvider("echo0", "Echo", m_echo0));
      ASSERT_TRUE(m_svc.registerProvider("other", "Echo", m_other));
      ASSERT_TRUE(m_user.registerConsumer("echo0", "Echo", m_consumer));
      activate(m_svc, true);
    }

    EchoServant m_echo0{"echo0"}, m_other{"other"};
    EchoConsumer m_consumer;
    RTC::CorbaPort m_svc{"svc"};
    RTC::CorbaPort m_user{"user"};
  };

  TEST_F(Binding, ConsumerFindsItsProviderByTheNewKeyOrElseTheOld)
  {
    const std::string required = "unknown.port.user.required.Echo.echo0";
    CORBA::Any number;
    number <<= static_cast<CORBA::Long>(1);
    struct Case
    {
      const char* what;
      std::vector<Property> properties;
      bool numberAsRequired; // the required key holds a number
      const char* answer;
      const char* logText;
    };
    const Case cases[] = {
      {"no required key: the old key of the same instance",
       {},
       false,
       "echo0:x",
       "interface matched with old descriptor: port.Echo.echo0"},
      {"the required key names another provider",
       {{required, "unknown.port.svc.provided.Echo.other"}},
       false,
       "other:x",
       "interface matched with new descriptor: unknown.port.user.required.Echo.echo0"},
      {"the required key names a key that is not there",
       {{required, "unknown.port.svc.provided.Echo.gone"}},
       false,
       "echo0:x",
       "interface matched with old descriptor: port.Echo.echo0"},
      {"the required key holds no string",
       {},
       true,
       "echo0:x",
       "Cannot extract Provider interface descriptor"},
      {"a value the caller put under the provider's key is replaced",
       {{"port.Echo.echo0", "IOR:00"}},
       false,
       "echo0:x",
       "interface matched with old descriptor: port.Echo.echo0"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.what);
        const int before = logged(c.logText);
        RTC::ConnectorProfile prof = profile({&m_svc, &m_user}, c.properties);
        if (c.numberAsRequired)
          {
            CORBA_SeqUtil::push_back(prof.properties, NVUtil::newNV(required.c_str(), ""));
            prof.properties[prof.properties.length() - 1].value = number;
          }
        ASSERT_EQ(m_svc.connect(prof), RTC::RTC_OK);
        EXPECT_EQ(call(m_consumer), c.answer);
        EXPECT_EQ(logged(c.logText), before + 1);

        const int released = logged("Consumer Echo.echo0 released.");
        EXPECT_EQ(m_user.disconnect(prof.connector_id), RTC::RTC_OK);
        EXPECT_EQ(call(m_consumer), "failed INV_OBJREF");
        EXPECT_EQ(logged("Consumer Echo.echo0 released."), released + 1);
      }
  }

  TEST_F(Binding, StrictnessDecidesWhetherAMissingProviderFailsTheConnection)
  {
    EchoConsumer missing;
    ASSERT_TRUE(m_user.registerConsumer("missing", "Echo", missing));
    // A second consumer of an instance name is refused: nothing binds it.
    EchoConsumer twin;
    EXPECT_FALSE(m_user.registerConsumer("echo0", "Echo", twin));

    struct Case
    {
      const char* strictness; // null: no such key
      bool fails;
    };
    const Case cases[] = {{nullptr, false},
                          {"best_effort", false},
                          {"STRICT", false},
                          {"strict ", false},
                          {"strict", true}};
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.strictness != nullptr ? c.strictness : "(none)");
        std::vector<Property> properties;
        if (c.strictness != nullptr)
          {
            properties.emplace_back("port.connection.strictness", c.strictness);
          }
        const int failures = logged("subscribeInterfaces() failed.");
        const std::string id =
          connect({&m_svc, &m_user}, properties, c.fails ? RTC::RTC_ERROR : RTC::RTC_OK);
        EXPECT_EQ(call(missing), "failed INV_OBJREF");
        EXPECT_EQ(call(twin), "failed INV_OBJREF");
        if (c.fails)
          {
            // Taken down again everywhere, with the consumer it had bound.
            EXPECT_EQ(logged("subscribeInterfaces() failed."), failures + 1);
            RTC::ConnectorProfileList_var left = m_svc.get_connector_profiles();
            EXPECT_EQ(left->length(), 0u);
            EXPECT_EQ(call(m_consumer), "failed INV_OBJREF");
            continue;
          }
        EXPECT_EQ(logged("subscribeInterfaces() failed."), failures);
        EXPECT_EQ(call(m_consumer), "echo0:x");
        EXPECT_EQ(m_svc.disconnect(id.c_str()), RTC::RTC_OK);
      }
    EXPECT_GE(logged("Connetion strictness is: strict"), 1);
    EXPECT_GE(logged("Connetion strictness is: best_effort"), 3);
  }

  TEST_F(Binding, ReferencesTheConsumerCannotUseLeaveItAsItWas)
  {
    // A live connection binds the consumer first.
    const std::string live = connect({&m_svc, &m_user});
    ASSERT_EQ(call(m_consumer), "echo0:x");

    PortableServer::POA_ptr poa = RTC::Manager::instance().getPOA();
    CORBA::ORB_ptr orb = RTC::Manager::instance().getORB();
    const auto deadIor = [&](const char* type) {
      CORBA::Object_var obj = poa->create_reference(type);
      CORBA::String_var ior = orb->object_to_string(obj);
      return std::string(ior.in());
    };
    CORBA::String_var portIor = orb->object_to_string(m_svc.getPortRef().in());
    struct Case
    {
      std::string value;
      bool narrowFails; // logged "Cannot narrow reference"
    };
    const Case cases[] = {
      {"corbaloc::127.0.0.1:1/echo", false}, // not an "IOR:"
      {"IOR:not-hexadecimal", true},         // unreadable
      {"IOR:", true},
      {deadIor("IDL:ServicePortTest/Other:1.0"), true}, // gone, and its type cannot be asked
      {portIor.in(), true},                             // alive, not an Echo
      {"nil", false},                                   // nothing to bind, even when strict
      {"null", false},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.value);
        const int narrowFailures = logged("Cannot narrow reference");
        const std::string id = connect({&m_user}, {{"port.Echo.echo0", c.value},
                                                   {"port.connection.strictness", "strict"}});
        EXPECT_EQ(logged("Cannot narrow reference"), narrowFailures + (c.narrowFails ? 1 : 0));
        EXPECT_EQ(call(m_consumer), "echo0:x");
        // It did not bind the consumer, so it does not release it.
        EXPECT_EQ(m_user.disconnect(id.c_str()), RTC::RTC_OK);
        EXPECT_EQ(call(m_consumer), "echo0:x");
      }
    EXPECT_EQ(m_user.disconnect(live.c_str()), RTC::RTC_OK);
    EXPECT_EQ(call(m_consumer), "failed INV_OBJREF");

    // Unbound, the consumer stays unbound.
    const std::string garbage = connect({&m_user}, {{"port.Echo.echo0", "IOR:0123"}});
    EXPECT_EQ(call(m_consumer), "failed INV_OBJREF");
    EXPECT_EQ(m_user.disconnect(garbage.c_str()), RTC::RTC_OK);

    // A gone object of the consumer's own type is bound (its type is read
    // from the reference), and calls fail cleanly.
    const std::string dead =
      connect({&m_user}, {{"port.Echo.echo0", deadIor("IDL:ServicePortTest/Echo:1.0")}});
    EXPECT_EQ(call(m_consumer), "failed OBJECT_NOT_EXIST");
    EXPECT_EQ(m_user.disconnect(dead.c_str()), RTC::RTC_OK);
    EXPECT_EQ(call(m_consumer), "failed INV_OBJREF");
  }

  TEST_F(Binding, OnlyTheConnectionThatBoundAConsumerReleasesIt)
  {
    // Two connections to the same provider: the second rebinds the
    // consumer; the first going leaves it bound, the second releases it.
    const std::string first = connect({&m_svc, &m_user});
    const std::string second = connect({&m_svc, &m_user});
    ASSERT_EQ(call(m_consumer), "echo0:x");
    const int warnings = logged("IORs between Consumer and Connector are different.");
    EXPECT_EQ(m_svc.disconnect(first.c_str()), RTC::RTC_OK);
    EXPECT_EQ(call(m_consumer), "echo0:x");
    EXPECT_EQ(logged("IORs between Consumer and Connector are different."), warnings + 1);
    EXPECT_EQ(m_svc.disconnect(second.c_str()), RTC::RTC_OK);
    EXPECT_EQ(call(m_consumer), "failed INV_OBJREF");
  }

  //! Holds the connection it is called for until go is opened.
  struct HeldCallback : RTC::ConnectionCallback
  {
    void operator()(RTC::ConnectorProfile&) override
    {
      arrived.set_value();
      go.wait();
    }
    std::promise<void> arrived;
    std::shared_future<void> go;
  };

  // A peer's request still runs in a service port (a connection whose
  // callback is held) when the port is deleted: the deletion waits until
  // it has returned (logged after a while), so that the request never runs
  // in freed memory.
  TEST(ServicePortLifetime, DeletionWaitsForARequestStillRunningInThePort)
  {
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(50),
                                         testkit::scaled(std::chrono::seconds(30)));
    std::promise<void> open;
    HeldCallback held;
    held.go = open.get_future().share();
    auto* port = new RTC::CorbaPort("held");
    port->setOnConnected(&held);
    RTC::PortService_var ref = port->getPortRef();
    RTC::ConnectorProfile prof = profile({port});
    std::future<RTC::ReturnCode_t> connected =
      std::async(std::launch::async, [&] { return ref->connect(prof); });
    ASSERT_EQ(std::future_status::ready,
              held.arrived.get_future().wait_for(testkit::scaled(std::chrono::seconds(10))));

    const int waits = logged("port: waiting for a request in it to end");
    std::future<void> deleted = std::async(std::launch::async, [&] { delete port; });
    EXPECT_TRUE(
      testkit::waitFor([&] { return logged("port: waiting for a request in it to end") > waits; }));
    EXPECT_EQ(std::future_status::timeout, deleted.wait_for(std::chrono::seconds(0)));
    open.set_value();
    EXPECT_EQ(RTC::RTC_OK, connected.get());
    deleted.get();
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0));
  }

  // A component whose service port is added, refused, removed and deleted
  // through the component's operations.
  class ServiceComponent : public RTC::DataFlowComponentBase
  {
  public:
    using RTC::DataFlowComponentBase::DataFlowComponentBase;
    RTC::CorbaPort m_svc{"svc"};
    RTC::CorbaPort m_sameName{"svc"};

  protected:
    RTC::ReturnCode_t onInitialize() override
    {
      registerPort(m_svc);
      registerPort(m_sameName);
      return RTC::RTC_OK;
    }
  };

  TEST(ServicePortComponent, AddsInitialisesAndRemovesServicePorts)
  {
    const char* const spec[] = {"implementation_id",
                                "ServiceComponent",
                                "type_name",
                                "ServiceComponent",
                                "version",
                                "1.0",
                                "vendor",
                                "Vela",
                                "category",
                                "test",
                                "",
                                ""};
    plinth::Properties prof(spec);
    RTC::Manager& manager = testkit::ManagerEnvironment::manager();
    ASSERT_TRUE(
      manager.registerFactory(prof, RTC::Create<ServiceComponent>, RTC::Delete<ServiceComponent>));
    const RTC::ComponentRef ref =
      manager.createHeldComponent("ServiceComponent?port.corba.connection_limit=1");
    auto* comp = dynamic_cast<ServiceComponent*>(ref.get());
    ASSERT_NE(comp, nullptr);

    // A port of the same name is refused.
    EXPECT_EQ(logged("addPort(CorbaPort&) failed."), 1);
    RTC::PortServiceList_var ports = comp->get_ports();
    ASSERT_EQ(ports->length(), 1u);
    EXPECT_STREQ(comp->m_svc.getName(), "ServiceComponent0.svc");

    // "port.corba" reached the port: one connection at most.
    const std::string id = connect({&comp->m_svc});
    connect({&comp->m_svc}, {}, RTC::RTC_ERROR);

    EXPECT_TRUE(comp->removePort(comp->m_svc));
    ports = comp->get_ports();
    EXPECT_EQ(ports->length(), 0u);
    RTC::ConnectorProfileList_var left = comp->m_svc.get_connector_profiles();
    EXPECT_EQ(left->length(), 0u) << id;
    comp->deletePort(comp->m_svc);
    EXPECT_EQ(logged("removePort(CorbaPort) failed."), 1);
    // No request runs in either port: their deletion does not wait. The
    // manager shuts down with its last component, and the ports go after
    // its root POA: they are deactivated in the POA they were activated
    // in (asking for the default POA there would make a new root POA,
    // whose WrongAdapter for the port's reference left the old one holding
    // the refused port, and the deletion waiting for the whole bound).
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(50),
                                         std::chrono::milliseconds(200));
    const int gaveUp = logged("port: a request still runs in it");
    manager.deleteComponent(comp);
    EXPECT_EQ(logged("port: a request still runs in it"), gaveUp);
    RTC::ServantLifetime::overrideBounds(std::chrono::milliseconds(0),
                                         std::chrono::milliseconds(0));
  }

}
