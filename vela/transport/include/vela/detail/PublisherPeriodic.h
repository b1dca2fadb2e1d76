#ifndef VELA_PUBLISHERPERIODIC_H
#define VELA_PUBLISHERPERIODIC_H

#include <vela/Export.h>
#include <vela/detail/BufferedPublisher.h>

namespace RTC
{
  /*!
   * The "periodic" publisher: while active, its sending thread makes one
   * pass by the push policy every 1 / "publisher.push_rate" seconds (the
   * older key "push_rate" is read when that one is no number); init fails
   * without a rate above 0. A pass on an empty buffer fires ON_BUFFER_EMPTY
   * and ON_SENDER_EMPTY and sends nothing. A write resumes a deactivated
   * publisher, so that a connection made while its port is active sends
   * from its first write.
   */
  class VELA_API PublisherPeriodic : public BufferedPublisher
  {
  public:
    PublisherPeriodic();
    ~PublisherPeriodic() override;

    //! PRECONDITION_NOT_MET without thread or buffer.
    Enum activate() override;
    //! PRECONDITION_NOT_MET without thread.
    Enum deactivate() override;
  };
}

extern "C"
{
  //! Registers "periodic" in the publisher factory.
  VELA_API void PublisherPeriodicInit();
}

#endif
