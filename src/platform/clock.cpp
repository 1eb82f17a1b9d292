#include "platform/clock.h"

#include <cstdio>

namespace qel {

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_tm(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}
}  // namespace

std::string time_stamp(std::time_t when) {
  const std::tm tm = local_tm(when);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf;
}

std::string time_stamp() {
  return time_stamp(std::time(nullptr));
}

std::string format_duration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

int yyyymmdd_of(std::time_t when) {
  const std::tm tm = local_tm(when);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

int today_yyyymmdd() {
  return yyyymmdd_of(std::time(nullptr));
}

}  // namespace qel
