// A module that brings a publisher and a buffer of its own: its init
// function registers them in the process-wide factories under names that a
// connection's properties then select.

#include <vela/Manager.h>
#include <vela/detail/PublisherBase.h>
#include <vela/detail/RingBuffer.h>

namespace
{
  // Answers every write with RECV_TIMEOUT, which no built-in publisher
  // gives, so that a test sees which publisher a connector chose.
  class ModulePublisher : public RTC::PublisherBase
  {
  public:
    Enum init(plinth::Properties&) override { return PORT_OK; }
    Enum setConsumer(RTC::InPortConsumer*) override { return PORT_OK; }
    Enum setBuffer(RTC::BufferBase<cdrMemoryStream>*) override { return PORT_OK; }
    Enum setListener(RTC::ConnectorInfo&, RTC::ConnectorListeners*) override { return PORT_OK; }
    Enum write(const cdrMemoryStream&, unsigned long, unsigned long) override
    {
      return RECV_TIMEOUT;
    }
    bool isActive() override { return false; }
    Enum activate() override { return PORT_OK; }
    Enum deactivate() override { return PORT_OK; }
  };

  // A ring buffer of three slots.
  class ModuleBuffer : public RTC::RingBuffer<cdrMemoryStream>
  {
  public:
    ModuleBuffer() : RTC::RingBuffer<cdrMemoryStream>(3) {}
  };
}

extern "C" VELA_API void TransportPluginsInit(RTC::Manager*)
{
  RTC::PublisherFactory::instance().addFactory(
    "module_publisher", plinth::Creator<RTC::PublisherBase, ModulePublisher>,
    plinth::Destructor<RTC::PublisherBase, ModulePublisher>);
  RTC::CdrBufferFactory::instance().addFactory(
    "module_buffer", plinth::Creator<RTC::BufferBase<cdrMemoryStream>, ModuleBuffer>,
    plinth::Destructor<RTC::BufferBase<cdrMemoryStream>, ModuleBuffer>);
}
