// What the provider bases publish into a connector profile, and the
// consumers' holder of a remote reference narrowed to its interface.

#include <vela/CorbaConsumer.h>
#include <vela/Manager.h>
#include <vela/NVUtil.h>
#include <vela/detail/InPortProvider.h>
#include <vela/detail/OutPortProvider.h>
#include <vela/idl/DataPort.hh>

#include <testkit/TestManager.h>

#include "InProcessManager.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
  // Publishes two pairs, as a "corba_cdr" provider publishes its reference.
  template <class Base>
  class PublishingProvider : public Base
  {
  public:
    // The pairs stand ready from construction, and publishing only has to copy them into a
    // profile. Base is a template parameter, so its members are found only through this->.
    PublishingProvider()
    {
      this->setInterfaceType("corba_cdr");
      this->m_properties.length(2);
      this->m_properties[0] = NVUtil::newNV("dataport.corba_cdr.inport_ior", "IOR:0");
      this->m_properties[1] = NVUtil::newNV("dataport.corba_cdr.extra", "x");
    }
    void setBuffer(RTC::BufferBase<cdrMemoryStream>*) override {}
    void setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override {}
  };

  class InProvider : public PublishingProvider<RTC::InPortProvider>
  {
  public:
    void init(plinth::Properties&) override {}
    void setConnector(RTC::InPortConnector*) override {}
  };

  class OutProvider : public PublishingProvider<RTC::OutPortProvider>
  {
  public:
    void setConnector(RTC::OutPortConnector*) override {}
  };

  // Builds a profile of two pairs, or of one when interfaceType is null, so that a missing key can
  // be told from a type that doesn't match.
  SDOPackage::NVList profileWith(const char* interfaceType)
  {
    SDOPackage::NVList list;
    list.length(1);
    list[0] = NVUtil::newNV("dataport.dataflow_type", "push");
    if (interfaceType != nullptr)
      {
        list.length(2);
        list[1] = NVUtil::newNV("dataport.interface_type", interfaceType);
      }
    return list;
  }

  template <class Provider>
  void checkPublishing()
  {
    // One provider serves all the cases, so publishing must not use up its own pairs.
    Provider provider;
    struct Case
    {
      const char* type; // null: key absent
      bool published;
    };
    const Case cases[] = {{"corba_cdr", true}, {"shared_memory", false}, {nullptr, false}};
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.type != nullptr ? c.type : "absent");
        SDOPackage::NVList list = profileWith(c.type);
        // This is 2 with an interface type and 1 without. It is also the index at which the first
        // published pair lands.
        const CORBA::ULong before = list.length();
        EXPECT_EQ(c.published, provider.publishInterface(list));
        if (!c.published)
          {
            EXPECT_EQ(before, list.length());
            continue;
          }
        // For "corba_cdr" the list grows from 2 to 4, with the new pairs at indexes 2 and 3 in the
        // order the provider holds them.
        ASSERT_EQ(before + 2, list.length());
        EXPECT_STREQ("dataport.corba_cdr.inport_ior", list[before].name);
        EXPECT_STREQ("dataport.corba_cdr.extra", list[before + 1].name);
      }

    // Unlike publishInterface, publishInterfaceProfile also adds to a profile of another type. A
    // type already listed isn't repeated: the value stays "corba_cdr" and the length is 2 + 2 = 4.
    // A different one is extended after a comma, so "shared_memory" becomes
    // "shared_memory,corba_cdr".
    SDOPackage::NVList same = profileWith("corba_cdr");
    provider.publishInterfaceProfile(same);
    EXPECT_EQ("corba_cdr", NVUtil::toString(same, "dataport.interface_type"));
    EXPECT_EQ(4u, same.length());
    SDOPackage::NVList other = profileWith("shared_memory");
    provider.publishInterfaceProfile(other);
    EXPECT_EQ("shared_memory,corba_cdr", NVUtil::toString(other, "dataport.interface_type"));
  }

  TEST(ProviderProfile, PublishedOnlyForTheProvidersInterfaceType)
  {
    checkPublishing<InProvider>();
    checkPublishing<OutProvider>();
  }

  class InPortServant : public POA_Corbel::InPortCdr
  {
  public:
    // The data is not looked at: PORT_OK only shows that the call arrived at this servant.
    Corbel::PortStatus put(const Corbel::CdrData&) override { return Corbel::PORT_OK; }
  };

  class OutPortServant : public POA_Corbel::OutPortCdr
  {
  public:
    Corbel::PortStatus get(Corbel::CdrData_out data) override
    {
      // A CORBA out parameter of this type must not be left null, so even the empty answer needs a
      // sequence, which the receiver of the call then owns.
      data = new Corbel::CdrData();
      return Corbel::BUFFER_EMPTY;
    }
  };

  // A servant activated in the root POA for the test's duration.
  template <class Servant>
  class Active
  {
  public:
    // Activation comes first, because id_to_reference works only for an id that the POA already
    // knows.
    Active()
    {
      PortableServer::POA_ptr poa = RTC::Manager::instance().getPOA();
      m_id = poa->activate_object(&m_servant);
      m_ref = poa->id_to_reference(m_id.in());
    }
    // The destructor's body runs before the members are destroyed, so deactivation is requested
    // while m_servant still exists.
    ~Active() { RTC::Manager::instance().getPOA()->deactivate_object(m_id.in()); }
    // The pointer is borrowed: m_ref keeps the reference, and callers must not release it or use
    // it after this object is gone.
    CORBA::Object_ptr ref() { return m_ref.in(); }

  private:
    Servant m_servant;
    PortableServer::ObjectId_var m_id;
    CORBA::Object_var m_ref;
  };

  TEST(CorbaConsumer, HoldsEitherBothReferencesOrNone)
  {
    Active<InPortServant> inport;
    Active<OutPortServant> outport;
    RTC::CorbaConsumer<Corbel::InPortCdr> consumer;
    // A new consumer holds nothing, and setting nil is reported as a failure.
    EXPECT_TRUE(CORBA::is_nil(consumer.getObject()));
    EXPECT_FALSE(consumer.setObject(CORBA::Object::_nil()));

    ASSERT_TRUE(consumer.setObject(inport.ref()));
    // _is_equivalent compares the objects referred to and not the pointers, which may differ after
    // narrowing.
    EXPECT_TRUE(consumer.getObject()->_is_equivalent(inport.ref()));
    EXPECT_TRUE(consumer._ptr()->_is_equivalent(inport.ref()));
    CORBA::Octet byte = 1;
    // Maximum and length are 1, and the false keeps the sequence from freeing the byte, which
    // lives on the stack.
    Corbel::CdrData data(1, 1, &byte, false);
    EXPECT_EQ(Corbel::PORT_OK, consumer._ptr()->put(data));

    // Another interface: refused, and what was held is dropped.
    EXPECT_FALSE(consumer.setObject(outport.ref()));
    EXPECT_TRUE(CORBA::is_nil(consumer.getObject()));
    EXPECT_TRUE(CORBA::is_nil(consumer._ptr()));

    // The refusal before this doesn't spoil the consumer: it accepts a good reference again, and
    // releaseObject then clears both the object and its narrowed form.
    ASSERT_TRUE(consumer.setObject(inport.ref()));
    consumer.releaseObject();
    EXPECT_TRUE(CORBA::is_nil(consumer.getObject()));
    EXPECT_TRUE(CORBA::is_nil(consumer._ptr()));

    // The caller keeps its own reference.
    RTC::CorbaConsumerBase plain;
    // The base class has no interface to narrow to, so it takes the reference as it is. Setting
    // nil is refused here too, but what was held stays, whereas the failed narrowing above dropped
    // it.
    EXPECT_TRUE(plain.setObject(outport.ref()));
    EXPECT_FALSE(plain.setObject(CORBA::Object::_nil()));
    EXPECT_TRUE(plain.getObject()->_is_equivalent(outport.ref()));
  }
}
