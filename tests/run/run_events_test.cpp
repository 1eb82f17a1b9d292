/*
 * Covers the run's threading helpers and date arithmetic. FetchEvents lets the fetch loop wait for
 * whichever comes first, its article finishing or a re-trim request. RunGate holds workers while
 * paused and releases them with false once cancelled, until rearmed. date_minus_days subtracts
 * days from a yyyymmdd or short yymmdd date.
 */
#include "run/run_events.h"

#include <gtest/gtest.h>

#include <thread>

#include "run/run_dates.h"

namespace qel {
namespace {

// The first request comes before any prepare_fetch and is dropped. The second comes between
// fetches and is still seen by the following wait.
TEST(FetchEvents, RetrimBeforeTheFirstFetchHasNoEffect) {
  FetchEvents events;
  events.request_retrim();
  events.prepare_fetch();
  events.set_article_done();
  EXPECT_EQ(events.wait_either(), FetchEvents::Which::article_done);
  events.prepare_fetch();
  // A request made while no article is fetched stays pending for the next fetch.
  events.request_retrim();
  events.prepare_fetch();
  EXPECT_EQ(events.wait_either(), FetchEvents::Which::retrim_requested);
}

// With both signalled, article_done is reported. A waiter blocked before either event is woken by
// set_article_done from another thread.
TEST(FetchEvents, ArticleDoneWinsATieAndWakesAWaiter) {
  FetchEvents events;
  events.prepare_fetch();
  events.request_retrim();
  events.set_article_done();
  EXPECT_EQ(events.wait_either(), FetchEvents::Which::article_done);

  events.reset_retrim();
  events.prepare_fetch();
  std::thread fetch([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    events.set_article_done();
  });
  EXPECT_EQ(events.wait_either(), FetchEvents::Which::article_done);
  fetch.join();
}

// Once cancelled, pass and sleep_for both return false without waiting, even for an hour, until
// rearm.
TEST(RunGate, PauseHoldsAndCancelReleasesForGood) {
  RunGate gate;
  EXPECT_TRUE(gate.pass());
  gate.pause();
  std::atomic<int> state{0};
  std::thread worker([&] { state = gate.pass() ? 1 : 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(state.load(), 0);  // held while the question is open
  gate.cancel();
  worker.join();
  EXPECT_EQ(state.load(), 2);
  EXPECT_FALSE(gate.pass());
  EXPECT_FALSE(gate.sleep_for(std::chrono::hours(1)));
  gate.rearm();
  EXPECT_TRUE(gate.pass());
  EXPECT_TRUE(gate.sleep_for(std::chrono::milliseconds(1)));
}

// Short dates become full years, and underflows borrow across months, years and leap days; an
// out-of-range month 13 rolls into January of the next year.
TEST(DateMinusDays, Table) {
  struct Case {
    std::int32_t date, days, result;
  } cases[] = {{20060220, 2, 20060218}, {60301, 1, 20060228},    {990101, 0, 19990101},
               {980101, 0, 20980101},   {20060101, 1, 20051231}, {20240301, 1, 20240229},
               {20061301, 0, 20070101}};
  for (const auto& c : cases) EXPECT_EQ(date_minus_days(c.date, c.days), c.result) << c.date;
}

}  // namespace
}  // namespace qel
