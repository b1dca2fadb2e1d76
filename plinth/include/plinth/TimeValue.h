#ifndef PLINTH_TIMEVALUE_H
#define PLINTH_TIMEVALUE_H

#include <plinth/Export.h>

#include <cstdint>

namespace plinth
{
  /*!
   * A time span or time point in seconds and microseconds.
   *
   * The value is always kept normalised: the microseconds lie within one
   * second and never have the opposite sign of the seconds. With zero
   * seconds the microseconds carry the sign, so half a second before zero is
   * (0, -500000). Results that do not fit the 32-bit seconds saturate at the
   * largest or smallest value that does.
   */
  class PLINTH_API TimeValue
  {
  public:
    TimeValue(std::int32_t sec = 0, std::int32_t usec = 0);
    //! Whole seconds truncated toward zero, the fraction rounded to the
    //! nearest microsecond with halves away from zero. NaN gives zero.
    TimeValue(double sec);

    TimeValue operator=(double sec);
    operator double() const;

    TimeValue operator-(const TimeValue& other) const;
    TimeValue operator+(const TimeValue& other) const;

    //! Brings the microseconds within one second and gives both parts one
    //! sign.
    void normalize();
    //! 1, -1 or 0 after the sign of the whole value.
    int sign() const;

    std::int32_t sec() const { return m_sec; }
    std::int32_t usec() const { return m_usec; }

  private:
    void setTotal(std::int64_t usec);
    std::int64_t total() const;

    std::int32_t m_sec;
    std::int32_t m_usec;
  };
}

#endif
