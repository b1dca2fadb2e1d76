#include <plinth/Time.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace plinth
{
  int gettimeofday(timeval* tv, timezone* tz)
  {
    if (tv != nullptr)
      {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        tv->tv_sec = now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
      }
    if (tz != nullptr)
      {
        // tzset fills the C library's zone globals; once is enough.
        static std::once_flag zoneLoaded;
        std::call_once(zoneLoaded, [] { ::tzset(); });
        tz->tz_minuteswest = std::int32_t(::timezone / 60);
        tz->tz_dsttime = ::daylight;
      }
    return 0;
  }

  TimeValue gettimeofday()
  {
    timeval tv;
    plinth::gettimeofday(&tv, static_cast<timezone*>(nullptr));
    return TimeValue(std::int32_t(tv.tv_sec), std::int32_t(tv.tv_usec));
  }

  int sleep(TimeValue interval)
  {
    const int sign = interval.sign();
    if (sign == 0)
      {
        return 0;
      }
    if (sign < 0)
      {
        return EINVAL;
      }
    // An absolute deadline on the monotonic clock: a signal that interrupts
    // the wait does not shorten or lengthen it, and a change of the system
    // time does not move it.
    struct timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += interval.sec();
    deadline.tv_nsec += long(interval.usec()) * 1000;
    if (deadline.tv_nsec >= 1000000000L)
      {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
    int rc;
    do
      {
        rc = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
      }
    while (rc == EINTR);
    return rc;
  }

  int usleep(unsigned int usec)
  {
    return sleep(TimeValue(std::int32_t(usec / 1000000u), std::int32_t(usec % 1000000u)));
  }
}
