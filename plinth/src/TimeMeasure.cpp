/*
 * Measures elapsed time between tick and tack on the monotonic clock and keeps the results in a
 * ring of fixed size. A tick sets the start, a tack stores the time since then, and the statistics
 * run over the intervals still held. Once the ring is full, a new interval overwrites the oldest.
 */
#include <plinth/TimeMeasure.h>

#include <cmath>
#include <ctime>

namespace plinth
{
  namespace
  {
    TimeValue monotonicNow()
    {
      struct timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      return TimeValue(std::int32_t(now.tv_sec), std::int32_t(now.tv_nsec / 1000));
    }
  }

  // The ring has one slot more than asked for and so is never empty: 10 gives 11, while 0 or a
  // negative length gives 1. m_countMax reads m_record, which must therefore be declared before
  // it.
  TimeMeasure::TimeMeasure(int buflen)
    : m_record(std::size_t(buflen < 0 ? 0 : buflen) + 1),
      m_count(0),
      m_countMax(std::uint32_t(m_record.size())),
      m_overflow(false),
      m_ticked(false)
  {
  }

  void TimeMeasure::tick()
  {
    m_begin = monotonicNow();
    m_ticked = true;
  }

  void TimeMeasure::tack()
  {
    if (!m_ticked)
      {
        return;
      }
    // The start stays set, so a second tack without a new tick measures from the same start.
    m_interval = monotonicNow() - m_begin;
    m_record[m_count] = m_interval;
    ++m_count;
    // Wrapping at once keeps m_count a valid index for the next tack; m_overflow then tells
    // count() that every slot is filled.
    if (m_count == m_countMax)
      {
        m_count = 0;
        m_overflow = true;
      }
  }

  TimeValue& TimeMeasure::interval()
  {
    return m_interval;
  }

  void TimeMeasure::reset()
  {
    m_count = 0;
    m_overflow = false;
    m_begin = TimeValue(0, 0);
    m_ticked = false;
  }

  unsigned long TimeMeasure::count() const
  {
    return m_overflow ? m_countMax : m_count;
  }

  bool TimeMeasure::getStatistics(double& max_interval, double& min_interval, double& mean_interval,
                                  double& stddev) const
  {
    max_interval = 0.0;
    min_interval = 18446744073709551616.0; // 2^64
    const unsigned long n = count();
    // With nothing recorded, the mean and the deviation are left as the caller passed them.
    if (n == 0)
      {
        return false;
      }
    double sum = 0.0;
    double sq = 0.0;
    for (unsigned long i = 0; i < n; ++i)
      {
        const double d = m_record[i];
        sum += d;
        sq += d * d;
        if (d > max_interval)
          {
            max_interval = d;
          }
        if (d < min_interval)
          {
            min_interval = d;
          }
      }
    // This is the population form, divided by n: intervals of 1 s and 3 s give sum 4 and sq 10, so
    // mean 2, variance 5 - 4 = 1 and deviation 1.
    mean_interval = sum / double(n);
    // Rounding can make the difference slightly negative for equal
    // intervals; the deviation is then 0, not NaN.
    const double var = sq / double(n) - mean_interval * mean_interval;
    stddev = var > 0.0 ? std::sqrt(var) : 0.0;
    return true;
  }

  TimeMeasure::Statistics TimeMeasure::getStatistics() const
  {
    Statistics s;
    getStatistics(s.max_interval, s.min_interval, s.mean_interval, s.std_deviation);
    return s;
  }
}
