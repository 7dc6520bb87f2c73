/*
 * Checks that time points are written as UTC text with six fractional digits, including dates
 * before 1970 and years outside 0 to 9999. Fixed cases cover the boundaries, a sweep compares
 * against the calendar of std::chrono, and the last test reads the real clock.
 */
#include "directory/log/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace directory::log {
namespace {

using namespace std::chrono;
using Micros = sys_time<microseconds>;

Micros at(year_month_day date, microseconds of_day = {}) { return Micros(sys_days(date)) + of_day; }

// One microsecond before the epoch must round down to the previous day, giving 23:59:59.999999 and
// not a negative fraction. Years above 9999 carry a plus sign, and negative years a minus sign
// before four digits.
TEST(Timestamp, WritesRfc3339InUtcWithMicroseconds) {
  const std::vector<std::pair<Micros, std::string>> cases{
      {Micros{}, "1970-01-01T00:00:00.000000Z"},
      {at(2024y / March / 1, 9h + 15min + 2s + 123456us), "2024-03-01T09:15:02.123456Z"},
      {at(2024y / February / 29, 23h + 59min + 59s + 999999us), "2024-02-29T23:59:59.999999Z"},
      {at(2000y / December / 31, 7us), "2000-12-31T00:00:00.000007Z"},
      {Micros{-1us}, "1969-12-31T23:59:59.999999Z"},
      {at(1900y / March / 1), "1900-03-01T00:00:00.000000Z"},
      {at(9999y / December / 31, 23h + 59min + 59s + 999999us), "9999-12-31T23:59:59.999999Z"},
      {at(10000y / January / 1), "+10000-01-01T00:00:00.000000Z"},
      {at(0y / January / 1), "0000-01-01T00:00:00.000000Z"},
      {at(year(-1) / December / 31, 12h), "-0001-12-31T12:00:00.000000Z"},
      {at(year(-1234) / June / 5), "-1234-06-05T00:00:00.000000Z"},
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(format_timestamp(time), text);
  }
}

TEST(Timestamp, AgreesWithTheStandardCalendarAcrossCenturies) {
  // The days count from 1970-01-01 and run from before year 0 to beyond year 9999, so each of the
  // three year formats below is used.
  for (int day = -800'000; day <= 3'000'000; day += 997) {
    const sys_days date{days(day)};
    const year_month_day civil(date);
    const auto expected = [&] {
      const int y = static_cast<int>(civil.year());
      char buffer[40];
      // The width in %05d includes the minus sign, so year -44 becomes -0044.
      std::snprintf(buffer, sizeof buffer, y > 9999 ? "+%d-%02u-%02uT00:00:00.000000Z"
                                          : y < 0   ? "%05d-%02u-%02uT00:00:00.000000Z"
                                                    : "%04d-%02u-%02uT00:00:00.000000Z",
                    y, static_cast<unsigned>(civil.month()), static_cast<unsigned>(civil.day()));
      return std::string(buffer);
    }();
    ASSERT_EQ(format_timestamp(Micros(date)), expected) << day;
  }
}

TEST(Timestamp, ReadsTheWallClock) {
  const auto before = format_timestamp(floor<microseconds>(system_clock::now()));
  const auto now = current_timestamp();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"))) << now;
  // Comparing the texts orders the times, because four-digit years make both strings the same
  // width with the largest unit first.
  EXPECT_LE(before, now);
}

}  // namespace
}  // namespace directory::log
