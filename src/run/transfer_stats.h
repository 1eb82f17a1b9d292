// What a run receives, turned into the rate, percentage and progress figures of the window
// and the byte counts and average rates of the summary lines.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/counters.h"

namespace qel {

// The system clock in UTC broken into calendar fields down to milliseconds.
struct ClockReading {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

ClockReading utc_clock_now();

// Milliseconds from t0 to now, subtracted field by field with borrows from the milliseconds
// up to the hours; days are not counted, so an interval wraps at 24 hours.
std::int64_t elapsed_ms(const ClockReading& t0, const ClockReading& now);

// The number with "," between groups of three digits: 1234567 -> "1,234,567".
std::string format_count(std::int64_t n);
std::string format_count(std::uint64_t n);

class TransferStats {
 public:
  using Clock = std::function<ClockReading()>;

  explicit TransferStats(Clock clock = utc_clock_now);

  // Counters, the sample and the start back to zero and now.
  void reset();
  void add_bytes(std::uint64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }

  // For the transport's hooks.
  ByteCounter& bytes_counter() { return bytes_; }
  LineCounter& lines_counter() { return lines_; }

  std::uint64_t bytes_total() const { return bytes_.load(std::memory_order_relaxed); }
  std::int64_t lines_read() const { return lines_.load(std::memory_order_relaxed); }

  // Kilobytes (of 1000 bytes) per second since the last sample; starts a new sample. 0 when
  // no time has passed.
  double interval_rate();
  // Kilobytes per second since the last reset.
  double average_rate() const;

  // What one tick of the rate timer shows. The percentage text may pass 100 while the bar
  // stays full; percent and bar stay as they were until a line has been read or while the
  // line total is unknown.
  struct Tick {
    std::string rate_text;
    bool show_percent = false;
    std::string percent_text;
    int bar_position = 0;
  };
  Tick tick(std::int64_t line_total);
  // With the line total of the file being downloaded.
  Tick tick() { return tick(line_total()); }

  // The line total of the current file, 0 when unknown.
  void set_line_total(std::int64_t lines) { line_total_.store(lines, std::memory_order_relaxed); }
  std::int64_t line_total() const { return line_total_.load(std::memory_order_relaxed); }

 private:
  Clock clock_;
  ByteCounter bytes_{0};
  LineCounter lines_{0};
  std::atomic<std::int64_t> line_total_{0};
  mutable std::mutex mutex_;  // guards the clock readings and the sampled byte count
  ClockReading start_;
  ClockReading sample_;
  std::uint64_t bytes_at_sample_ = 0;
};

}  // namespace qel
