/*
 * Registers under the name "new" a publisher that leaves its writing to BufferedPublisher,
 * constructed with false, and whose activate and deactivate just switch the active flag, with no
 * task or buffer required.
 */
#include <vela/detail/PublisherNew.h>

#include <plinth/Factory.h>

namespace RTC
{
  PublisherNew::PublisherNew() : BufferedPublisher("PublisherNew", false)
  {
  }

  PublisherNew::~PublisherNew()
  {
    RTC_TRACE(logger, "~PublisherNew()");
  }

  DataPortStatus::Enum PublisherNew::activate()
  {
    active = true;
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherNew::deactivate()
  {
    active = false;
    return PORT_OK;
  }
}

extern "C"
{
  void PublisherNewInit()
  {
    RTC::PublisherFactory::instance().addFactory(
      "new", plinth::Creator<RTC::PublisherBase, RTC::PublisherNew>,
      plinth::Destructor<RTC::PublisherBase, RTC::PublisherNew>);
  }
}
