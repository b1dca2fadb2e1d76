#ifndef PLINTH_TIME_H
#define PLINTH_TIME_H

#include <plinth/Export.h>
#include <plinth/TimeValue.h>

#include <sys/time.h>

#include <cstdint>

namespace plinth
{
  //! The local time zone as the wall clock reports it.
  struct timezone
  {
    std::int32_t tz_minuteswest; //!< minutes west of UTC (standard time)
    std::int32_t tz_dsttime;     //!< non-zero when the zone has daylight saving
  };

  //! Reads the wall clock (UTC since 1970-01-01) into whichever of the two
  //! is not null. Always returns 0.
  PLINTH_API int gettimeofday(timeval* tv, timezone* tz);
  //! The current wall-clock time.
  PLINTH_API TimeValue gettimeofday();

  /*!
   * Blocks the calling thread for the interval. Returns 0 once the whole
   * interval has passed (at once for a zero interval), or an errno value
   * without waiting: EINVAL for a negative interval.
   */
  PLINTH_API int sleep(TimeValue interval);
  //! The same for a number of microseconds.
  PLINTH_API int usleep(unsigned int usec);
}

#endif
