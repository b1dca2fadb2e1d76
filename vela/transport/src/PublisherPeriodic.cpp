/*
 * Registers under the name "periodic" a publisher built on BufferedPublisher, constructed with
 * true, whose activation also resumes its task and whose deactivation suspends it.
 */
#include <vela/detail/PublisherPeriodic.h>

#include <plinth/Factory.h>

namespace RTC
{
  PublisherPeriodic::PublisherPeriodic() : BufferedPublisher("PublisherPeriodic", true)
  {
  }

  PublisherPeriodic::~PublisherPeriodic()
  {
    RTC_TRACE(logger, "~PublisherPeriodic()");
  }

  DataPortStatus::Enum PublisherPeriodic::activate()
  {
    // Both must be in place before activation; on refusal active stays as it was and nothing is
    // resumed.
    if (task == nullptr || buffer == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    active = true;
    resume();
    return PORT_OK;
  }

  DataPortStatus::Enum PublisherPeriodic::deactivate()
  {
    // Stopping needs just the task, so a missing buffer is no obstacle here.
    if (task == nullptr)
      {
        return PRECONDITION_NOT_MET;
      }
    active = false;
    suspend();
    return PORT_OK;
  }
}

extern "C"
{
  void PublisherPeriodicInit()
  {
    RTC::PublisherFactory::instance().addFactory(
      "periodic", plinth::Creator<RTC::PublisherBase, RTC::PublisherPeriodic>,
      plinth::Destructor<RTC::PublisherBase, RTC::PublisherPeriodic>);
  }
}
