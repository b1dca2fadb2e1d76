#ifndef PLINTH_TIMEMEASURE_H
#define PLINTH_TIMEMEASURE_H

#include <plinth/Export.h>
#include <plinth/TimeValue.h>

#include <cstdint>
#include <vector>

namespace plinth
{
  /*!
   * Records the lengths of intervals between a start mark (tick) and an end
   * mark (tack) in a ring of fixed size, and gives statistics over the
   * recorded intervals.
   *
   * Intervals are read from the monotonic clock, so that a change of the
   * system time never shows up as a negative or huge interval.
   *
   * Takes no lock: its owner keeps calls from two threads apart.
   */
  class PLINTH_API TimeMeasure
  {
  public:
    //! Statistics in seconds.
    struct Statistics
    {
      double max_interval = 0.0;
      double min_interval = 0.0;
      double mean_interval = 0.0;
      double std_deviation = 0.0;
    };

    //! The ring holds buflen + 1 intervals; a negative length counts as 0.
    explicit TimeMeasure(int buflen = 100);

    //! Marks the start of an interval.
    void tick();
    //! Records the time since the last tick. Does nothing when there has
    //! been no tick since construction or reset(). A second tack after one
    //! tick records a second interval from the same start.
    void tack();
    //! The last interval recorded, zero before the first.
    TimeValue& interval();
    //! Forgets the recorded intervals and the last tick.
    void reset();
    //! The number of valid intervals in the ring.
    unsigned long count() const;

    /*!
     * Maximum, minimum, mean and population standard deviation over the
     * recorded intervals. Returns false when nothing has been recorded:
     * max_interval is then 0, min_interval 2^64 and the other two are
     * left unchanged.
     */
    bool getStatistics(double& max_interval, double& min_interval, double& mean_interval,
                       double& stddev) const;
    //! The same; with nothing recorded the mean and deviation are 0.
    Statistics getStatistics() const;

  private:
    std::vector<TimeValue> m_record;
    TimeValue m_begin;
    TimeValue m_interval;
    std::uint32_t m_count;
    std::uint32_t m_countMax;
    bool m_overflow;
    bool m_ticked;
  };
}

#endif
