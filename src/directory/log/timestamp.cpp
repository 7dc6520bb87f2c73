/*
 * Turns a count of microseconds since 1970 into the text of a log timestamp. The count is split
 * into whole days and a remainder within the day: civil_from_days makes the date from the days,
 * and the remainder supplies hours down to microseconds. Both splits round down through
 * floor_divide, so times before 1970 work too.
 */
#include "directory/log/timestamp.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace directory::log {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Needs a positive divisor. Built-in division gives -1 / 146097 = 0; since 0 * 146097 is above -1,
// the result becomes -1.
std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
  const auto quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// The proleptic Gregorian date of a day count since 1970-01-01, for any count: the calendar
// repeats every 400 years (146097 days), counted here from 0000-03-01.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = floor_divide(shifted, 146097);
  const auto day_of_era = static_cast<std::uint64_t>(shifted - era * 146097);
  const auto year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const auto day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // With March first, the leap day ends the year and one formula fits every month. Day count 0 has
  // day_of_year 306, hence month 10, day 1: January of the next calendar year, 1970.
  const auto month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string format_year(std::int64_t year) {
  if (year > 9999) {
    return fmt::format("+{}", year);
  }
  // The width includes the sign, so -1 becomes -0001.
  if (year < 0) {
    return fmt::format("{:05}", year);
  }
  return fmt::format("{:04}", year);
}

}  // namespace

std::string format_timestamp(std::chrono::sys_time<std::chrono::microseconds> time) {
  constexpr std::int64_t micros_per_day = 86'400'000'000;
  const std::int64_t micros = time.time_since_epoch().count();
  const std::int64_t days = floor_divide(micros, micros_per_day);
  // Never negative: -1 microsecond is day -1 with 86399999999 left, 1969-12-31T23:59:59.999999Z.
  const std::int64_t of_day = micros - days * micros_per_day;
  const std::int64_t seconds = of_day / 1'000'000;
  const auto date = civil_from_days(days);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", format_year(date.year), date.month, date.day,
                     seconds / 3600, seconds / 60 % 60, seconds % 60, of_day % 1'000'000);
}

std::string current_timestamp() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return "<unknown time>";
  }
  return format_timestamp(std::chrono::sys_time<std::chrono::microseconds>(
      std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_nsec / 1000)));
}

}  // namespace directory::log
