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
