#include <vela/detail/BufferBase.h>
#include <vela/detail/FactoryInit.h>
#include <vela/detail/InPortCorbaCdrConsumer.h>
#include <vela/detail/InPortCorbaCdrProvider.h>
#include <vela/detail/OutPortCorbaCdrConsumer.h>
#include <vela/detail/OutPortCorbaCdrProvider.h>
#include <vela/detail/PublisherFlush.h>
#include <vela/detail/PublisherNew.h>
#include <vela/detail/PublisherPeriodic.h>
#include <vela/detail/RingBuffer.h>

#include <plinth/Factory.h>
#include <plinth/PeriodicTask.h>
#include <plinth/PeriodicTaskBase.h>

namespace RTC
{
  // The one instance of the buffer the data path uses, compiled here.
  template class RingBuffer<cdrMemoryStream>;
}

// The one object of each data-path factory in the process. Every program and
// module reaches it through these exported functions, whatever visibility
// it was compiled with. Built on first use (a module's static initialisers
// may register before the library's have run) and never destroyed.
#define VELA_LIBRARY_FACTORY(Name)                                                                 \
  template <>                                                                                      \
  RTC::Name& plinth::Singleton<RTC::Name>::instance()                                              \
  {                                                                                                \
    static RTC::Name* const factory = new RTC::Name();                                             \
    return *factory;                                                                               \
  }

VELA_LIBRARY_FACTORY(CdrBufferFactory)
VELA_LIBRARY_FACTORY(PublisherFactory)
VELA_LIBRARY_FACTORY(InPortProviderFactory)
VELA_LIBRARY_FACTORY(InPortConsumerFactory)
VELA_LIBRARY_FACTORY(OutPortProviderFactory)
VELA_LIBRARY_FACTORY(OutPortConsumerFactory)

#undef VELA_LIBRARY_FACTORY

extern "C"
{
  void RingBufferFactoryInit()
  {
    typedef RTC::BufferBase<cdrMemoryStream> Buffer;
    plinth::GlobalFactory<Buffer>::instance().addFactory(
      "ring_buffer", plinth::Creator<Buffer, RTC::RingBuffer<cdrMemoryStream>>,
      plinth::Destructor<Buffer, RTC::RingBuffer<cdrMemoryStream>>);
  }

  void DefaultPeriodicTaskFactoryInit()
  {
    plinth::GlobalFactory<plinth::PeriodicTaskBase>::instance().addFactory(
      "default", plinth::Creator<plinth::PeriodicTaskBase, plinth::PeriodicTask>,
      plinth::Destructor<plinth::PeriodicTaskBase, plinth::PeriodicTask>);
  }

  // Later transports and publishers register here too, in the order
  // buffers, tasks, publishers, providers and consumers.
  void FactoryInit()
  {
    RingBufferFactoryInit();
    DefaultPeriodicTaskFactoryInit();
    PublisherFlushInit();
    PublisherNewInit();
    PublisherPeriodicInit();
    InPortCorbaCdrProviderFactoryInit();
    InPortCorbaCdrConsumerFactoryInit();
    OutPortCorbaCdrProviderFactoryInit();
    OutPortCorbaCdrConsumerFactoryInit();
  }
}
