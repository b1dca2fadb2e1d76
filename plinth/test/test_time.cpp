/*
 * Checks time values, the clock functions, sleeping and interval measurement. The value tests are
 * tables of inputs with the exact seconds and microseconds expected, compared through one helper.
 * The clock and sleep tests compare against std::chrono, with tolerances or lower bounds because
 * real time passes. The measurement tests rely on tick() setting a start and tack() recording the
 * interval since it.
 */
#include <plinth/Time.h>
#include <plinth/TimeMeasure.h>
#include <plinth/TimeValue.h>

#include <testkit/WaitFor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

using plinth::TimeValue;

namespace
{
  constexpr std::int32_t maxSec = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t minSec = std::numeric_limits<std::int32_t>::min();

  // Compares both fields exactly, so a value with the right total but the wrong split between
  // seconds and microseconds fails.
  void expectValue(const TimeValue& tv, std::int32_t sec, std::int32_t usec)
  {
    EXPECT_EQ(tv.sec(), sec);
    EXPECT_EQ(tv.usec(), usec);
  }
}

TEST(TimeValue, ConstructionNormalises)
{
  struct Case
  {
    std::int32_t sec, usec;   // given
    std::int32_t nsec, nusec; // normalised
    int sign;
  };
  // In the normal form both parts share a sign and the microseconds stay below one million in
  // size. For (1, -300000) the total is 700000 microseconds, giving (0, 700000); for (-2,
  // -1999999) it is -3.999999 s, giving (-3, -999999).
  const Case cases[] = {
    {0, 0, 0, 0, 0},
    {2, 2500000, 4, 500000, 1},
    {0, -1500000, -1, -500000, -1},
    {1, -300000, 0, 700000, 1},
    {-1, 300000, 0, -700000, -1},
    {0, -300000, 0, -300000, -1},
    {0, 300000, 0, 300000, 1},
    {5, -999999, 4, 1, 1},
    {-2, -1999999, -3, -999999, -1},
    {0, 1000000, 1, 0, 1},
    {maxSec, 1000000, maxSec, 999999, 1}, // saturates
    {minSec, -1000000, minSec, -999999, -1},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << "(" << c.sec << ", " << c.usec << ")");
      const TimeValue tv(c.sec, c.usec);
      expectValue(tv, c.nsec, c.nusec);
      EXPECT_EQ(tv.sign(), c.sign);
    }
}

TEST(TimeValue, ArithmeticIsExactAndNormalised)
{
  struct Case
  {
    TimeValue a, b;
    char op;
    std::int32_t sec, usec;
  };
  // Covers borrow, carry and both ends of the range. For example, -1.5 s + 0.7 s is -0.8 s, held
  // as (0, -800000): with zero seconds the sign lives in the microseconds. Results beyond the
  // 32-bit seconds stop at the limit with 999999 microseconds of the same sign.
  const Case cases[] = {
    {{0, 500000}, {1, 0}, '-', 0, -500000},
    {{1, 200000}, {0, 700000}, '-', 0, 500000},
    {{0, 0}, {2, 1}, '-', -2, -1},
    {{-1, -500000}, {-1, -500000}, '-', 0, 0},
    {{0, 700000}, {0, 800000}, '+', 1, 500000},
    {{-1, -500000}, {0, 700000}, '+', 0, -800000},
    {{1, 999999}, {0, 1}, '+', 2, 0},
    {{maxSec, 0}, {1, 0}, '+', maxSec, 999999},
    {{minSec, 0}, {1, 0}, '-', minSec, -999999},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << "(" << c.a.sec() << ", " << c.a.usec() << ") " << c.op
                                      << " (" << c.b.sec() << ", " << c.b.usec() << ")");
      expectValue(c.op == '+' ? c.a + c.b : c.a - c.b, c.sec, c.usec);
    }
}

TEST(TimeValue, ConvertsFromAndToDoubleSeconds)
{
  struct Case
  {
    double value;
    std::int32_t sec, usec;
    // False where rounding, saturation or a NaN input means that converting back gives a different
    // double.
    bool roundTrips;
  };
  const Case cases[] = {
    {1.5, 1, 500000, true},          {0.25, 0, 250000, true},
    {-0.75, 0, -750000, true},       {-1.5, -1, -500000, true},
    {0.1, 0, 100000, true},          {0.0000005, 0, 1, false}, // a half rounds away from zero
    {-0.0000005, 0, -1, false},      {0.0000004, 0, 0, false},
    {0.9999996, 1, 0, false},      // rounding carries into the seconds
    {1e12, maxSec, 999999, false}, // out of range saturates
    {-1e12, minSec, -999999, false}, {std::nan(""), 0, 0, false},
  };
  for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.value);
      const TimeValue made(c.value);
      expectValue(made, c.sec, c.usec);
      // Starts from a non-zero value so that a field the assignment failed to write would show,
      // notably where zero is expected.
      TimeValue assigned(7, 7);
      const TimeValue returned = (assigned = c.value);
      expectValue(assigned, c.sec, c.usec);
      expectValue(returned, c.sec, c.usec);
      if (c.roundTrips)
        {
          EXPECT_DOUBLE_EQ(double(made), c.value);
        }
    }
}

TEST(Clock, ReadsTheWallClockAndTheZone)
{
  const auto now =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(double(plinth::gettimeofday()), now, 5.0 * testkit::slowdown);

  timeval tv{};
  plinth::timezone tz{-1, -1};
  EXPECT_EQ(plinth::gettimeofday(&tv, &tz), 0);
  // The reference time was read before both calls, so the tolerance also has to cover the time
  // spent in between.
  EXPECT_NEAR(double(tv.tv_sec), now, 5.0 * testkit::slowdown);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  // The test runs with TZ=EST5EDT: five hours west, with daylight saving.
  EXPECT_EQ(tz.tz_minuteswest, 300);
  EXPECT_NE(tz.tz_dsttime, 0);

  // Both pointers are optional, and the call still reports success.
  EXPECT_EQ(plinth::gettimeofday(nullptr, nullptr), 0);
}

TEST(Sleep, BlocksForAtLeastTheInterval)
{
  const std::pair<const char*, std::function<int()>> cases[] = {
    {"sleep", [] { return plinth::sleep(TimeValue(0, 200000)); }},
    {"usleep", [] { return plinth::usleep(200000); }},
    {"sleep in seconds", [] { return plinth::sleep(TimeValue(0.2)); }},
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.first);
      // Started before the call on a clock that never goes back, so the measured time includes the
      // whole sleep. Only the lower bound is tested, as a busy machine may wake the thread late.
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(c.second(), 0);
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
}

TEST(Sleep, ZeroReturnsZeroAndNegativeIsRefused)
{
  EXPECT_EQ(plinth::sleep(TimeValue(0, 0)), 0);
  EXPECT_EQ(plinth::usleep(0), 0);
  // One microsecond below zero is enough to be refused, although the seconds part is 0.
  EXPECT_NE(plinth::sleep(TimeValue(0, -1)), 0);
  EXPECT_NE(plinth::sleep(TimeValue(-5, 0)), 0);
}

TEST(TimeMeasure, TackWithoutTickRecordsNothing)
{
  plinth::TimeMeasure tm(100);
  tm.tack();
  EXPECT_EQ(tm.count(), 0u);

  tm.tick();
  tm.tack();
  EXPECT_EQ(tm.count(), 1u);

  // A reset drops the start time as well as the count, so the tack after it records nothing until
  // a new tick.
  tm.reset();
  EXPECT_EQ(tm.count(), 0u);
  tm.tack();
  EXPECT_EQ(tm.count(), 0u);
}

TEST(TimeMeasure, RingHoldsOneMoreThanTheBufferLength)
{
  plinth::TimeMeasure tm(100);
  tm.tick();
  // Every tack after one tick records an interval from the same start.
  for (unsigned long i = 1; i <= 101; ++i)
    {
      tm.tack();
      ASSERT_EQ(tm.count(), i);
    }
  // The 102nd interval leaves the count at 101, the capacity for a length of 100.
  tm.tack();
  EXPECT_EQ(tm.count(), 101u);

  // By the same rule a length of 0 still has room for one interval.
  plinth::TimeMeasure tiny(0);
  tiny.tick();
  tiny.tack();
  tiny.tack();
  EXPECT_EQ(tiny.count(), 1u);
}

TEST(TimeMeasure, StatisticsOverRecordedIntervals)
{
  plinth::TimeMeasure tm(100);
  // The starting values differ from the expected results, which shows which outputs a failed call
  // writes: the maximum and minimum are set, while mean and deviation keep their -7.
  double maxi = -1, mini = -1, mean = -7, dev = -7;
  EXPECT_FALSE(tm.getStatistics(maxi, mini, mean, dev));
  EXPECT_EQ(maxi, 0.0);
  EXPECT_EQ(mini, 18446744073709551616.0);
  EXPECT_EQ(mean, -7);
  EXPECT_EQ(dev, -7);
  const plinth::TimeMeasure::Statistics empty = tm.getStatistics();
  EXPECT_EQ(empty.max_interval, 0.0);
  EXPECT_EQ(empty.mean_interval, 0.0);
  EXPECT_EQ(empty.std_deviation, 0.0);

  // Two intervals a and b: mean (a + b) / 2, population deviation |a - b| / 2.
  tm.tick();
  plinth::usleep(10000);
  tm.tack();
  const double first = tm.interval();
  tm.tick();
  plinth::usleep(30000);
  tm.tack();
  const double second = tm.interval();
  EXPECT_GE(first, 0.010);
  EXPECT_GE(second, 0.030);

  ASSERT_TRUE(tm.getStatistics(maxi, mini, mean, dev));
  // The extremes are recorded intervals handed back unchanged, so they compare exactly. Mean and
  // deviation are computed and need a tolerance: intervals of 0.010 and 0.030 would give 0.020 and
  // 0.010.
  EXPECT_EQ(maxi, std::max(first, second));
  EXPECT_EQ(mini, std::min(first, second));
  EXPECT_NEAR(mean, (first + second) / 2, 1e-9);
  EXPECT_NEAR(dev, std::fabs(first - second) / 2, 1e-6);

  // Nothing was recorded since the other overload ran, so both must agree to the last bit.
  const plinth::TimeMeasure::Statistics s = tm.getStatistics();
  EXPECT_EQ(s.max_interval, maxi);
  EXPECT_EQ(s.min_interval, mini);
  EXPECT_EQ(s.mean_interval, mean);
  EXPECT_EQ(s.std_deviation, dev);
}
