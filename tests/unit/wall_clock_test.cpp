// The wall clock: ISO start times, UTC and local dates, and the virtual clock that follows the
// runtime's time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/wall_clock.hpp"

namespace kivora::platform {
namespace {

TEST(WallClock, ParsesIsoTimesAndRefusesMalformedOnes) {
  WallTime t;
  ASSERT_TRUE(ParseIsoUtc("2026-12-31T23:30:00Z", t));
  EXPECT_EQ(FormatUtc(t, "%Y-%m-%d %H:%M:%S"), "2026-12-31 23:30:00");
  ASSERT_TRUE(ParseIsoUtc("2027-02-01", t));
  EXPECT_EQ(FormatUtc(t, "%Y-%m-%d"), "2027-02-01");
  // The cases cover empty text, month 13, hour 25, a numeric offset in place of "Z", and plain
  // words.
  for (const char* bad :
       {"", "2026-13-01", "2026-12-22T25:00:00", "2026-12-22T10:00:00+01:00", "yesterday"}) {
    EXPECT_FALSE(ParseIsoUtc(bad, t)) << bad;
  }
}

TEST(WallClock, LocalDatesFollowTheTimeZoneWhileUtcDatesDoNot) {
  WallTime t;
  ASSERT_TRUE(ParseIsoUtc("2026-12-31T23:30:00Z", t));
  const char* saved = std::getenv("TZ");
  // The copy is needed because setenv may invalidate the pointer getenv returned.
  std::string restore = saved ? saved : "";
  ::setenv("TZ", "Etc/GMT-2", 1);  // two hours east of UTC
  ::tzset();
  // 23:30 UTC plus two hours is 01:30 the next day, so day, month and year all differ from the UTC
  // date.
  CalendarDate local = LocalDate(t);
  CalendarDate utc = UtcDate(t);
  // An unset TZ is unset again, since an empty value is not the same as none.
  if (saved)
    ::setenv("TZ", restore.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(local.year, 2027);
  EXPECT_EQ(local.month, 1);
  EXPECT_EQ(local.day, 1);
  EXPECT_EQ(utc.year, 2026);
  EXPECT_EQ(utc.month, 12);
  EXPECT_EQ(utc.day, 31);
}

TEST(WallClock, TheVirtualClockAdvancesWithTheRuntimesTime) {
  WallTime start;
  ASSERT_TRUE(ParseIsoUtc("2026-12-31T23:59:59Z", start));
  double elapsed = 0;
  // The lambda captures by reference, so later assignments to elapsed reach the clock.
  VirtualWallClock clock(start, [&elapsed] { return elapsed; });
  EXPECT_EQ(FormatUtc(clock.Now(), "%Y-%m-%d"), "2026-12-31");
  // 23:59:59 plus 1.5 s is half a second past midnight, printed as 00:00:00.
  elapsed = 1.5;
  EXPECT_EQ(FormatUtc(clock.Now(), "%Y-%m-%d %H:%M:%S"), "2027-01-01 00:00:00");
}

}  // namespace
}  // namespace kivora::platform
