#include "run/run_dates.h"

#include <ctime>

namespace qel {

std::int32_t date_minus_days(std::int32_t date, std::int32_t days) {
  int year;
  if (date < 1000000) {
    const int yy = date / 10000;
    year = yy < 99 ? 2000 + yy : 1999;
  } else {
    year = date / 10000;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = (date / 100) % 100 - 1;
  tm.tm_mday = date % 100;
  tm.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&tm);
  return yyyymmdd_of(midnight - static_cast<std::time_t>(days) * 86400);
}

}  // namespace qel
