/*
 * Supplies both ends of a test service: a servant that answers calls and the consumer type for the
 * same interface.
 */
#ifndef VELA_PORT_TEST_ECHOSERVANT_H
#define VELA_PORT_TEST_ECHOSERVANT_H

// The provider of the service-port tests: answers "<its name>:<text>".

#include <vela/CorbaConsumer.h>
#include <vela/port/test/ServicePortTest.hh>

#include <string>

namespace servicetest
{
  class EchoServant : public POA_ServicePortTest::Echo
  {
  public:
    explicit EchoServant(std::string name) : m_name(std::move(name)) {}
    char* reply(const char* text) override
    {
      // The ORB frees the returned string, so it must come from string_dup.
      return CORBA::string_dup((m_name + ":" + text).c_str());
    }

  private:
    const std::string m_name;
  };

  using EchoConsumer = RTC::CorbaConsumer<ServicePortTest::Echo>;
}

#endif
