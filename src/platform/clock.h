// Local time stamps, durations and dates as the run's messages show them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qel {

// "Sat Dec 12 23:45:10 2026": English day and month names whatever the locale.
std::string time_stamp(std::time_t when);
std::string time_stamp();

// "%02d:%02d:%02d" of hours, minutes and seconds; hours do not wrap at 24.
std::string format_duration(std::int64_t seconds);

// Local date as year * 10000 + month * 100 + day.
int today_yyyymmdd();
int yyyymmdd_of(std::time_t when);

}  // namespace qel
