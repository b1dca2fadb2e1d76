#ifndef VELA_CONTEXT_PERIODGRID_H
#define VELA_CONTEXT_PERIODGRID_H

#include <chrono>

namespace RTC
{
  /*!
   * The deadline of the next pass of a periodic loop that keeps a fixed
   * grid: whole periods from the deadline of the last pass (last).
   *
   * When now is before last + period, that is the deadline and the loop
   * sleeps until it. Otherwise the pass is late (the thread woke late, or
   * the pass before overran): the deadline is the latest grid point not
   * after now, and the pass runs at once. The grid points between last and
   * that one were missed and are skipped, never made up in a burst, and
   * the grid does not move, so later passes fall on it again and the mean
   * period stays the set period.
   *
   * A period that is not positive has no grid: the deadline is now.
   */
  inline std::chrono::steady_clock::time_point
  nextDeadline(std::chrono::steady_clock::time_point last,
               std::chrono::steady_clock::duration period,
               std::chrono::steady_clock::time_point now)
  {
    if (period <= std::chrono::steady_clock::duration::zero())
      {
        return now;
      }
    const std::chrono::steady_clock::time_point next = last + period;
    if (now < next)
      {
        return next;
      }
    return last + period * ((now - last) / period);
  }
}

#endif
