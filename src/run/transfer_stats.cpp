#include "run/transfer_stats.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace qel {

ClockReading utc_clock_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  ClockReading r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  r.millisecond =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return r;
}

std::int64_t elapsed_ms(const ClockReading& t0, const ClockReading& now) {
  std::int64_t ms = now.millisecond, s = now.second, m = now.minute, h = now.hour;
  if (ms < t0.millisecond) {
    ms += 1000;
    s -= 1;
  }
  ms -= t0.millisecond;
  if (s < t0.second) {
    s += 60;
    m -= 1;
  }
  s -= t0.second;
  if (m < t0.minute) {
    m += 60;
    h -= 1;
  }
  m -= t0.minute;
  if (h < t0.hour) h += 24;
  h -= t0.hour;
  return ms + 1000 * (s + 60 * (m + 60 * h));
}

std::string format_count(std::uint64_t n) {
  if (n == 0) return "0";
  // Groups of three from the right; lower groups zero-padded, the highest not.
  unsigned groups[8];
  int count = 0;
  while (n > 0) {
    groups[count++] = static_cast<unsigned>(n % 1000);
    n /= 1000;
  }
  std::string text = std::to_string(groups[count - 1]);
  char buf[8];
  for (int i = count - 2; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, ",%03u", groups[i]);
    text += buf;
  }
  return text;
}

std::string format_count(std::int64_t n) {
  if (n >= 0) return format_count(static_cast<std::uint64_t>(n));
  // The magnitude of the most negative value still fits an unsigned 64-bit number.
  return "-" + format_count(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n));
}

TransferStats::TransferStats(Clock clock) : clock_(std::move(clock)) {
  reset();
}

void TransferStats::reset() {
  const ClockReading now = clock_();
  std::lock_guard lock(mutex_);
  bytes_.store(0, std::memory_order_relaxed);
  lines_.store(0, std::memory_order_relaxed);
  bytes_at_sample_ = 0;
  start_ = now;
  sample_ = now;
}

double TransferStats::interval_rate() {
  const ClockReading now = clock_();
  const std::uint64_t bytes = bytes_total();
  std::lock_guard lock(mutex_);
  const std::int64_t ms = elapsed_ms(sample_, now);
  const std::uint64_t delta = bytes >= bytes_at_sample_ ? bytes - bytes_at_sample_ : 0;
  sample_ = now;
  bytes_at_sample_ = bytes;
  return ms > 0 ? static_cast<double>(delta) / static_cast<double>(ms) : 0.0;
}

double TransferStats::average_rate() const {
  const ClockReading now = clock_();
  std::lock_guard lock(mutex_);
  const std::int64_t ms = elapsed_ms(start_, now);
  return ms > 0 ? static_cast<double>(bytes_total()) / static_cast<double>(ms) : 0.0;
}

TransferStats::Tick TransferStats::tick(std::int64_t line_total) {
  Tick t;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%6.2f Kbps", interval_rate());
  t.rate_text = buf;
  const std::int64_t lines = lines_read();
  if (lines < 1 || line_total <= 0) return t;
  const std::int64_t percent = lines * 100 / line_total;
  std::snprintf(buf, sizeof buf, " %lld%%", static_cast<long long>(percent));
  t.show_percent = true;
  t.percent_text = buf;
  t.bar_position = percent > 100 ? 100 : static_cast<int>(percent);
  return t;
}

}  // namespace qel
