/*
 * Holds a time as seconds and microseconds and does its arithmetic on one 64-bit count of
 * microseconds. Construction from two parts, assignment from a double, addition and subtraction
 * all end in setTotal, which clamps the count and splits it into the normal form. The other
 * methods rely on that form.
 */
#include <plinth/TimeValue.h>

#include <cmath>
#include <limits>

namespace plinth
{
  namespace
  {
    constexpr std::int64_t usecPerSec = 1000000;
    constexpr std::int64_t maxTotal =
      std::int64_t(std::numeric_limits<std::int32_t>::max()) * usecPerSec + (usecPerSec - 1);
    constexpr std::int64_t minTotal =
      std::int64_t(std::numeric_limits<std::int32_t>::min()) * usecPerSec - (usecPerSec - 1);
  }

  TimeValue::TimeValue(std::int32_t sec, std::int32_t usec) : m_sec(sec), m_usec(usec)
  {
    // Parts may come in unnormalized: (2, 1500000) becomes 3 s and 500000 us, and (1, -300000)
    // becomes 0 s and 700000 us.
    normalize();
  }

  TimeValue::TimeValue(double sec) : m_sec(0), m_usec(0)
  {
    *this = sec;
  }

  TimeValue TimeValue::operator=(double sec)
  {
    if (std::isnan(sec))
      {
        setTotal(0);
        return *this;
      }
    // Saturate before the casts, which would be undefined out of range.
    if (sec >= double(std::numeric_limits<std::int32_t>::max()) + 1.0)
      {
        setTotal(maxTotal);
        return *this;
      }
    if (sec <= double(std::numeric_limits<std::int32_t>::min()) - 1.0)
      {
        setTotal(minTotal);
        return *this;
      }
    const double whole = std::trunc(sec);
    double frac = (sec - whole) * double(usecPerSec);
    // Half a microsecond away from zero turns the truncating cast into rounding. 0.9999999 gives
    // 999999.9 + 0.5, cast to 1000000, which setTotal carries into 1 s and 0 us.
    frac += (sec >= 0.0) ? 0.5 : -0.5;
    setTotal(std::int64_t(whole) * usecPerSec + std::int64_t(frac));
    return *this;
  }

  TimeValue::operator double() const
  {
    return double(m_sec) + double(m_usec) / double(usecPerSec);
  }

  TimeValue TimeValue::operator-(const TimeValue& other) const
  {
    TimeValue res;
    // Two totals lie within about 2.1e15 of zero, so their difference cannot overflow 64 bits
    // before setTotal clamps it.
    res.setTotal(total() - other.total());
    return res;
  }

  TimeValue TimeValue::operator+(const TimeValue& other) const
  {
    TimeValue res;
    res.setTotal(total() + other.total());
    return res;
  }

  void TimeValue::normalize()
  {
    setTotal(total());
  }

  int TimeValue::sign() const
  {
    // The seconds alone decide unless they are 0, because both parts share one sign; -0.5 s is
    // held as 0 s and -500000 us.
    if (m_sec != 0)
      {
        return m_sec > 0 ? 1 : -1;
      }
    if (m_usec != 0)
      {
        return m_usec > 0 ? 1 : -1;
      }
    return 0;
  }

  std::int64_t TimeValue::total() const
  {
    return std::int64_t(m_sec) * usecPerSec + m_usec;
  }

  // The normal form of a total is its split by truncating division: both
  // parts then share the total's sign and the microseconds stay within one
  // second.
  void TimeValue::setTotal(std::int64_t usec)
  {
    if (usec > maxTotal)
      {
        usec = maxTotal;
      }
    else if (usec < minTotal)
      {
        usec = minTotal;
      }
    m_sec = std::int32_t(usec / usecPerSec);
    m_usec = std::int32_t(usec % usecPerSec);
  }
}
