#include "analysis/listing_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

class CountingSink : public HeaderSink {
 public:
  void add_header(std::int32_t, std::string_view, std::int32_t, std::string_view,
                  std::uint32_t) override {}
  std::uint64_t held_bytes() const override { return bytes; }
  std::uint64_t bytes = 0;
};

ListingAhead::Held held_of(const HeaderSink* sink, std::uint64_t sets) {
  ListingAhead::Held held;
  held.sets_bytes = sets;
  held.sink_bytes = sink != nullptr ? sink->held_bytes() : 0;
  return held;
}

// Lines come out in the order they went in, over many batches, long lines and a change of
// sink; what the thread holds is measured after each batch.
TEST(ListingAhead, LinesPassInOrderWithTheirSink) {
  CountingSink first, second;
  std::vector<std::string> seen;
  std::vector<const HeaderSink*> sinks;
  std::uint64_t consumed = 0;
  ListingAhead ahead(
      [&](std::string_view line, HeaderSink* sink, BoundedText&) {
        seen.emplace_back(line);
        sinks.push_back(sink);
        consumed += line.size();
        static_cast<CountingSink*>(sink)->bytes += line.size();
      },
      [&](const HeaderSink* sink) { return held_of(sink, consumed); }, &first, 256);
  std::vector<std::string> sent;
  for (int n = 0; n < 5000; ++n) {
    sent.push_back(std::to_string(n) + std::string(n % 97 == 0 ? 70000 : n % 50, 'x'));
    ahead.add(sent.back(), n < 3000 ? &first : &second);
  }
  BoundedText status(256);
  ahead.finish(status);
  EXPECT_EQ(seen, sent);
  ASSERT_EQ(sinks.size(), 5000u);
  EXPECT_EQ(sinks[2999], &first);
  EXPECT_EQ(sinks[3000], &second);
  EXPECT_EQ(ahead.held().sets_bytes, consumed);
  EXPECT_EQ(ahead.held().sink_bytes, second.bytes);
}

// A thread that throws stops taking lines; the lines handed over after it are dropped without
// a wait, and finish() rethrows what it threw, with the status lines written before.
TEST(ListingAhead, WhatTheThreadThrowsIsRethrownByFinish) {
  CountingSink sink;
  int calls = 0;
  ListingAhead ahead(
      [&](std::string_view, HeaderSink*, BoundedText& status) {
        if (++calls == 1500) {
          status.append("before the failure\r\n");
          throw std::runtime_error("consumer failed");
        }
      },
      [&](const HeaderSink* s) { return held_of(s, 0); }, &sink, 256);
  for (int n = 0; n < 100 * static_cast<int>(ListingAhead::kBatchHeaders); ++n) {
    ahead.add("line", &sink);
  }
  BoundedText status(256);
  EXPECT_THROW(ahead.finish(status), std::runtime_error);
  EXPECT_EQ(calls, 1500);
  EXPECT_EQ(status.view(), "before the failure\r\n");
}

// Destroyed without finish() (a scan given up) while the thread is slow: the lines not yet
// consumed are dropped and the thread is joined.
TEST(ListingAhead, DroppedWhileBusyEndsWithoutTheRest) {
  CountingSink sink;
  int calls = 0;
  {
    ListingAhead ahead(
        [&](std::string_view, HeaderSink*, BoundedText&) {
          ++calls;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        [&](const HeaderSink* s) { return held_of(s, 0); }, &sink, 256);
    for (std::size_t n = 0; n < ListingAhead::kBatches * ListingAhead::kBatchHeaders; ++n) {
      ahead.add("line", &sink);
    }
  }
  EXPECT_LT(calls, static_cast<int>(ListingAhead::kBatches * ListingAhead::kBatchHeaders));
}

}  // namespace
}  // namespace qel
