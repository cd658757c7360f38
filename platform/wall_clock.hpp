#pragma once
// The wall clock: the date and time of day, in UTC and in local time (the TZ environment).

#include <chrono>
#include <functional>
#include <string>

namespace kivora::platform {

using WallTime = std::chrono::system_clock::time_point;

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual WallTime Now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
};

// A wall clock that starts at a fixed moment and follows the runtime's virtual time.
class VirtualWallClock final : public WallClock {
 public:
  VirtualWallClock(WallTime start, std::function<double()> elapsedSeconds)
      : start_(start), elapsed_(std::move(elapsedSeconds)) {}
  WallTime Now() const override;

 private:
  WallTime start_;
  std::function<double()> elapsed_;
};

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

CalendarDate UtcDate(WallTime time);
CalendarDate LocalDate(WallTime time);
// strftime formats.
std::string FormatUtc(WallTime time, const char* format);
std::string FormatLocal(WallTime time, const char* format);
// Parses "YYYY-MM-DDTHH:MM:SS" with an optional "Z" (always UTC); false when malformed.
bool ParseIsoUtc(const std::string& text, WallTime& out);

}  // namespace kivora::platform
