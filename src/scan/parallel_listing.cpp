/*
 * Fetches overview listings for a range of slices over several connections at once and hands the
 * replies to a consumer by slice index. The constructor starts one worker thread per session. Each
 * worker claims pending slices under mutex_, sends their commands (several at once when
 * uncompressed), reads each reply with receive(), and stores it in its slice as ready. The
 * consumer calls wait() and take() per index and may hand buffers back with recycle(). held_
 * counts bytes stored but not yet taken, and stop() ends the workers and closes connections left
 * mid-reply.
 */
#include "scan/parallel_listing.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "nntp/socket_error_text.h"
#include "nntp/transport.h"
#include "platform/byte_stream.h"
#include "scan/listing_request.h"

namespace qel {

namespace {

constexpr std::size_t kReceiveBytes = 256 * 1024;
// Each read asks for up to 256 KiB; inflated output is taken in 64 KiB pieces.
constexpr std::size_t kInflatedBytes = 64 * 1024;
// Slice index meaning "no slice".
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A status line starts with three digits.
bool looks_like_status(std::string_view reply) {
  return reply.size() >= 3 && std::isdigit(static_cast<unsigned char>(reply[0])) &&
         std::isdigit(static_cast<unsigned char>(reply[1])) &&
         std::isdigit(static_cast<unsigned char>(reply[2]));
}

}  // namespace

std::vector<ListingSlice> listing_slices(std::int64_t first, std::int64_t last,
                                         std::int64_t articles) {
  std::vector<ListingSlice> slices;
  // A count below 1 is taken as 1. For example, 1..10 by 4 gives 1-4, 5-8 and 9-10; first > last
  // gives no slices.
  articles = std::max<std::int64_t>(1, articles);
  for (std::int64_t from = first; from <= last;) {
    // Testing last - from means from + articles - 1 is computed only when it cannot pass last, and
    // breaking at to == last avoids to + 1 past INT64_MAX.
    const std::int64_t to = last - from < articles ? last : from + articles - 1;
    slices.push_back({from, to});
    if (to == last) break;
    from = to + 1;
  }
  return slices;
}

ParallelListing::ParallelListing(Config config, std::vector<NntpSession*> sessions,
                                 std::vector<bool> ready, Connect connect)
    : config_(std::move(config)),
      sessions_(std::move(sessions)),
      ready_(std::move(ready)),
      connect_(std::move(connect)),
      mid_reply_(sessions_.size(), false) {
  // Sessions without an entry in ready count as not connected.
  ready_.resize(sessions_.size(), false);
  slices_.reserve(config_.slices.size());
  for (const ListingSlice& range : config_.slices) slices_.push_back({range, Phase::pending, {}});
  // live_ falls as workers exit; once it reaches 0, wait() reports any unsettled slice as lost.
  live_ = static_cast<int>(sessions_.size());
  threads_.reserve(sessions_.size());
  // Threads start last, after the members set in this body are filled in.
  for (std::size_t i = 0; i < sessions_.size(); ++i) threads_.emplace_back([this, i] { work(i); });
}

ParallelListing::~ParallelListing() {
  stop();
}

void ParallelListing::notice(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  notices_.emplace_back(text);
}

std::vector<std::string> ParallelListing::take_notices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

bool ParallelListing::sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // Returns true when the whole duration passed, and false as soon as stop() was called.
  return !cv_.wait_for(lock, duration, [this] { return stopping_; });
}

std::size_t ParallelListing::next_slice() const {
  // Only the first pending slice at or after taken_ is considered. If it is not taken_ itself and
  // held_ has reached held_bound, nothing goes out.
  for (std::size_t i = taken_; i < slices_.size(); ++i) {
    if (slices_[i].phase != Phase::pending) continue;
    // The slice the parser waits for goes out whatever is held; the others wait for room.
    return i == taken_ || held_ < config_.held_bound ? i : kNone;
  }
  return kNone;
}

bool ParallelListing::all_fetched() const {
  // Slices before taken_ were handed to the consumer and are not looked at.
  return std::none_of(slices_.begin() + static_cast<std::ptrdiff_t>(taken_), slices_.end(),
                      [](const Slice& slice) {
                        return slice.phase == Phase::pending || slice.phase == Phase::fetching;
                      });
}

void ParallelListing::work(std::size_t index) {
  const ConnectHooks hooks{[this](std::string_view text) { notice(text); },
                           [this](std::chrono::milliseconds wait) { return sleep(wait); }};
  NntpSession& session = *sessions_[index];
  // A session not ready at the start is connected here; the bool passed to connect_ is true only
  // for this first attempt.
  bool usable = ready_[index] || connect_(index, true, hooks);
  int failures = 0;
  std::size_t last_size = 0;
  std::deque<Asked> asked;  // on this connection, oldest first
  std::string carry;        // bytes of the next reply read with the last one
  std::string reply;
  std::string why;
  std::vector<char> chunk(kReceiveBytes);
  const auto give_back = [&](Phase front_phase) {
    // Lock held. The slices asked for go to whichever connection is free first.
    for (std::size_t i = 0; i < asked.size(); ++i) {
      slices_[asked[i].slice].phase = i == 0 ? front_phase : Phase::pending;
    }
    // carry held bytes of replies to the slices just given back, so it is dropped with them.
    asked.clear();
    carry.clear();
  };
  while (usable) {
    // A second request goes out before the first reply is in, so the line does not stand idle
    // for a round trip between slices. A compressed form's end is known only to its inflater:
    // one at a time.
    const std::size_t depth =
        session.overview_compression() == NntpSession::OverviewCompression::none ? kDepth : 1;
    bool sent = true;
    why.clear();
    while (asked.size() < depth) {
      std::size_t at = kNone;
      {
        std::unique_lock lock(mutex_);
        if (asked.empty()) {
          // With nothing outstanding, the worker sleeps until a slice is free, all are fetched, or
          // stop is called. With requests outstanding, it only sends more if a slice is free now,
          // so replies already asked for still get read.
          cv_.wait(lock, [&] { return stopping_ || all_fetched() || next_slice() != kNone; });
        }
        if (stopping_) break;
        at = next_slice();
        if (at == kNone) break;
        slices_[at].phase = Phase::fetching;
        // Marked before the command is written, so stop() closes the connection even if the reply
        // is never read.
        mid_reply_[index] = true;
      }
      std::unique_ptr<OverviewInflater> inflater = listing_inflater(session, true);
      const ListingSlice range = slices_[at].range;
      const std::string command = listing_command_for(inflater, true, range.first, range.last);
      asked.push_back({at, std::move(inflater)});
      BoundedText error(512);
      if (writen(session.stream(), command, error) < 1) {
        why = error.str();
        sent = false;
        break;
      }
    }
    // asked is empty here only when the wait ended with every slice fetched or when stopping.
    if (stop_flag_ || asked.empty()) break;
    Fetch result = Fetch::failed;
    if (sent) {
      {
        std::lock_guard lock(mutex_);
        // A reply moved into a slice leaves reply with no capacity; a buffer recycled by the
        // consumer takes its place.
        if (reply.capacity() == 0 && !spare_.empty()) {
          reply = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      reply.clear();
      // Room for the last reply's size plus an eighth: 80000 bytes reserves 90000.
      reply.reserve(last_size + last_size / 8);
      result = receive(session, asked.front(), chunk, carry, reply, why);
      if (result == Fetch::done && asked.size() == 1 && !carry.empty()) {
        // Nothing may follow the last reply: the connection is out of step with its commands.
        why = "799 The server sent more than the listing asked for\r\n";
        result = Fetch::failed;
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (result == Fetch::done) {
        Slice& slice = slices_[asked.front().slice];
        asked.pop_front();
        // The connection counts as in step with its commands again only when nothing more is asked
        // on it.
        if (asked.empty()) mid_reply_[index] = false;
        last_size = reply.size();
        held_ += reply.size();
        slice.reply = std::move(reply);
        // Leaves reply without capacity so the next round picks up a spare buffer.
        reply = std::string();
        slice.phase = Phase::ready;
        // Failures count only in a row: a good reply resets the reconnect budget.
        failures = 0;
      } else {
        // A too-large reply marks only its own slice; the other slices asked on this connection go
        // back to pending.
        give_back(result == Fetch::too_large ? Phase::too_large : Phase::pending);
        if (!why.empty()) notices_.push_back(why);
      }
    }
    cv_.notify_all();
    if (result == Fetch::done) continue;
    if (result == Fetch::stopped || stop_flag_) break;
    // The connection is in the middle of a reply or gone: it is opened again for the next slice.
    usable = ++failures <= config_.max_reconnects && connect_(index, false, hooks);
    if (usable) {
      std::lock_guard lock(mutex_);
      mid_reply_[index] = false;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // On exit, every slice still asked on this connection goes back to pending for the other
    // workers.
    give_back(Phase::pending);
    --live_;
  }
  cv_.notify_all();
}

ParallelListing::Fetch ParallelListing::receive(NntpSession& session, Asked& asked,
                                                std::vector<char>& chunk, std::string& carry,
                                                std::string& reply, std::string& why) {
  ListingReplyEnd end;
  OverviewInflater* inflater = asked.inflater.get();
  std::vector<char> plain;
  const std::chrono::milliseconds read_wait = session.timeouts().read_wait;
  std::chrono::milliseconds silent{0};
  ByteStream& stream = session.stream();
  // What was read behind the last reply starts this one.
  std::string_view input = carry;
  long n = static_cast<long>(carry.size());
  for (;;) {
    if (n == 0) {
      if (stop_flag_) return Fetch::stopped;
      unsigned ready = 0;
      // Waits in kPoll steps so stop_flag_ is checked often; silent adds up quiet time until
      // read_wait is spent.
      const std::chrono::milliseconds wait = std::min(kPoll, read_wait - silent);
      const int r = stream.wait(kWaitRead, wait, &ready);
      if (r == 0) {
        silent += wait;
        if (silent < read_wait) continue;
        why = time_out_text(read_wait);
        return Fetch::failed;
      }
      silent = std::chrono::milliseconds{0};
      // A failed wait is reported the same way as a failed read.
      n = r > 0 ? stream.read_some(chunk.data(), chunk.size()) : -1;
      if (stop_flag_) return Fetch::stopped;
      if (n <= 0) {
        why = listing_receive_failure(n);
        return Fetch::failed;
      }
      input = std::string_view(chunk.data(), static_cast<std::size_t>(n));
    }
    if (inflater == nullptr) {
      reply.append(input);
      // carry is cleared only after the append, because input may view its bytes.
      carry.clear();
      // What follows the end belongs to the next reply: the limit is this one's.
      const std::size_t length = end.find(reply);
      if ((length != 0 ? length : reply.size()) > config_.slice_reply_limit) {
        return Fetch::too_large;
      }
      if (length != 0) {
        if (!looks_like_status(reply)) {
          why = "799 The server's listing reply has no status line\r\n";
          return Fetch::failed;
        }
        // Bytes past the end start the next pipelined reply.
        carry.assign(reply, length);
        reply.resize(length);
        return Fetch::done;
      }
    } else {
      CompressionCounts& counts = session.compression_counts();
      counts.received += input.size();
      inflater->feed(input);
      // feed copies the input before carry, which input may view, is cleared.
      carry.clear();
      plain.resize(kInflatedBytes);
      // Every piece is taken before the next feed, as the inflater requires.
      for (;;) {
        const long m = inflater->take(plain.data(), plain.size());
        if (m < 0) {
          why = overview_refused_text(*inflater);
          // The slice is asked for again uncompressed.
          session.refuse_overview_compression();
          return Fetch::failed;
        }
        if (m == 0) break;
        counts.inflated += static_cast<std::uint64_t>(m);
        reply.append(plain.data(), static_cast<std::size_t>(m));
      }
      if (inflater->done()) return Fetch::done;
      // The limit is checked once every piece from this read has been appended.
      if (reply.size() > config_.slice_reply_limit) return Fetch::too_large;
    }
    n = 0;
  }
}

ParallelListing::State ParallelListing::wait(std::size_t index, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const auto settled = [&] {
    const Phase phase = slices_[index].phase;
    // live_ == 0 settles every slice, since no worker is left to fetch it.
    return phase == Phase::ready || phase == Phase::too_large || live_ == 0;
  };
  cv_.wait_for(lock, wait, settled);
  const Phase phase = slices_[index].phase;
  if (phase == Phase::ready) return State::ready;
  // A slice still unfetched with no worker left is reported lost, the same as a too-large one.
  if (phase == Phase::too_large || live_ == 0) return State::lost;
  return State::waiting;
}

std::string ParallelListing::take(std::size_t index) {
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    Slice& slice = slices_[index];
    reply = std::move(slice.reply);
    slice.reply = std::string();
    // The decrease stops at zero.
    held_ -= std::min<std::uint64_t>(held_, reply.size());
    slice.phase = Phase::taken;
    // taken_ only moves forward: taking slice 4 before slice 2 sets it to 5.
    taken_ = std::max(taken_, index + 1);
  }
  // Freeing held bytes may let workers send slices that were waiting on the held bound.
  cv_.notify_all();
  return reply;
}

void ParallelListing::recycle(std::string reply) {
  std::lock_guard lock(mutex_);
  // At most two spare buffers are kept; any others are freed here.
  if (spare_.size() < 2) spare_.push_back(std::move(reply));
}

void ParallelListing::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so a worker between its predicate check and cv_.wait still sees it.
    stopping_ = true;
  }
  // receive() checks stop_flag_ without taking the lock.
  stop_flag_ = true;
  cv_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    // A connection with commands outstanding still has unread reply bytes, so it is closed rather
    // than left for reuse.
    if (mid_reply_[i]) {
      sessions_[i]->close();
      mid_reply_[i] = false;
    }
  }
}

}  // namespace qel
