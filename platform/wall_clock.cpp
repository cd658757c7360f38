/*
 * Turns points in time into calendar dates and strftime text, in UTC or local time, and reads ISO
 * text back; both directions pass through std::tm, whose years count from 1900 and months from 0.
 */
#include "platform/wall_clock.hpp"

#include <cstdio>
#include <ctime>

namespace kivora::platform {

WallTime VirtualWallClock::Now() const {
  // Without a callback the elapsed time is 0 and the clock stands still at start_.
  auto elapsed = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(elapsed_ ? elapsed_() : 0.0));
  return start_ + elapsed;
}

namespace {

std::tm Broken(WallTime time, bool local) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  if (local) {
    localtime_r(&t, &parts);
  } else {
    gmtime_r(&t, &parts);
  }
  return parts;
}

std::string Format(const std::tm& parts, const char* format) {
  char buffer[256];
  // strftime returns 0 when the text and its terminator do not fit the buffer, so the result is
  // then empty, not cut short.
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, n);
}

}  // namespace

CalendarDate UtcDate(WallTime time) {
  std::tm parts = Broken(time, false);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

CalendarDate LocalDate(WallTime time) {
  std::tm parts = Broken(time, true);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::string FormatUtc(WallTime time, const char* format) { return Format(Broken(time, false), format); }
std::string FormatLocal(WallTime time, const char* format) { return Format(Broken(time, true), format); }

bool ParseIsoUtc(const std::string& text, WallTime& out) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  int consumed = 0;
  // %n is not counted in the result, hence 3. For "2024-03-05T10:00:00Z" it sets consumed to 10,
  // which leaves "T10:00:00Z" as the rest.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3) return false;
  std::string rest = text.substr(static_cast<std::size_t>(consumed));
  if (!rest.empty()) {
    int more = 0;
    if (std::sscanf(rest.c_str(), "T%2d:%2d:%2d%n", &hour, &minute, &second, &more) != 3) return false;
    rest = rest.substr(static_cast<std::size_t>(more));
    if (!rest.empty() && rest != "Z") return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local zone. It also carries a
  // leap second over: 23:59:60 becomes 00:00:00 of the next day.
  out = std::chrono::system_clock::from_time_t(timegm(&parts));
  return true;
}

}  // namespace kivora::platform
