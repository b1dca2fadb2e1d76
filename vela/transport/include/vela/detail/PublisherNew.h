#ifndef VELA_PUBLISHERNEW_H
#define VELA_PUBLISHERNEW_H

#include <vela/Export.h>
#include <vela/detail/BufferedPublisher.h>

namespace RTC
{
  /*!
   * The "new" publisher: every write wakes the sending thread, which makes
   * one pass by the push policy; data written while a pass is sending get
   * a pass of their own, so the last datum written always goes out without
   * a further write. It sends whether active or not: activate and
   * deactivate only set the flag.
   */
  class VELA_API PublisherNew : public BufferedPublisher
  {
  public:
    PublisherNew();
    ~PublisherNew() override;

    Enum activate() override;
    Enum deactivate() override;
  };
}

extern "C"
{
  //! Registers "new" in the publisher factory.
  VELA_API void PublisherNewInit();
}

#endif
