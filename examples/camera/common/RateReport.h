#ifndef CAMERA_RATEREPORT_H
#define CAMERA_RATEREPORT_H

#include <plinth/Time.h>
#include <plinth/TimeValue.h>

#include <iostream>

namespace camera
{
  /*!
   * The samples' rate line: every 101 counted cycles, "<100 / seconds
   * since the last report> [FPS]" on standard output, when that time lies
   * between 1 and 1000 seconds (so the first report, measured from time
   * zero, prints nothing). One thread counts; no lock.
   */
  class RateReport
  {
  public:
    void count()
    {
      if (m_count > 100)
        {
          m_count = 0;
          const plinth::TimeValue now = plinth::gettimeofday();
          const double elapsed = static_cast<double>(now - m_last);
          if (1.0 < elapsed && elapsed < 1000.0)
            {
              std::cout << 100.0 / elapsed << " [FPS]" << std::endl;
            }
          m_last = now;
        }
      ++m_count;
    }

  private:
    int m_count = 0;
    plinth::TimeValue m_last;
  };
}

#endif
