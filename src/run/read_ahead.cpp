#include "run/read_ahead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/message_format.h"
#include "platform/thread_policy.h"

namespace qel {

namespace {

bool is_gap(char c) {
  return c == ' ' || c == '\t';
}

// The token that starts at or after `offset` (gaps skipped); `offset` is moved behind it.
std::string_view next_token(std::string_view text, std::size_t& offset) {
  while (offset < text.size() && is_gap(text[offset])) ++offset;
  const std::size_t start = offset;
  while (offset < text.size() && !is_gap(text[offset])) ++offset;
  return text.substr(start, offset - start);
}

std::size_t skip_tokens(std::string_view text, std::size_t offset, int count) {
  for (int i = 0; i < count; ++i) next_token(text, offset);
  return offset;
}

// "%d%s" reads exactly the number: the token is an article number.
std::int32_t article_number_of(std::string_view token) {
  const std::string text(token);
  int number = 0;
  char rest[2];
  return std::sscanf(text.c_str(), "%d%1s", &number, rest) == 1 ? number : 0;
}

// The marks take the text's first two characters; the tokens follow.
constexpr std::size_t kTokensStart = 2;

}  // namespace

std::vector<PlanRun> plan_from(const DownloadList& list, std::size_t current, int part) {
  std::vector<PlanRun> plan;
  for (std::size_t i = current; i < list.size(); ++i) {
    const DownloadEntry& entry = list[i];
    if (i != current && (!entry.kept() || entry.done() || !entry.has_name())) continue;
    const int count = static_cast<int>(entry.token_count());
    const int first = i == current ? std::max(part, 1) : 1;
    if (first > count) continue;
    plan.push_back({i, first, count, skip_tokens(entry.text(), kTokensStart, first - 1)});
  }
  return plan;
}

PipelineDepth::PipelineDepth(int least, int most, std::uint64_t bytes_bound)
    : least_(std::max(least, 1)),
      most_(std::max(most, least_)),
      bytes_bound_(bytes_bound),
      depth_(least_) {}

void PipelineDepth::round_trip(std::chrono::steady_clock::duration time) {
  const double seconds = std::chrono::duration<double>(time).count();
  // The latest counts half: a server that got slower is followed, one slow answer is not all.
  round_trip_ = round_trip_ == 0 ? seconds : (round_trip_ + seconds) / 2;
  update();
}

void PipelineDepth::reply(std::uint64_t bytes, std::chrono::steady_clock::duration time) {
  if (bytes == 0) return;
  const auto b = static_cast<double>(bytes);
  reply_bytes_ = reply_bytes_ == 0 ? b : reply_bytes_ + (b - reply_bytes_) / 4;
  const double seconds = std::chrono::duration<double>(time).count();
  // A reply too short to time says nothing about the line.
  if (seconds > 0.0005) {
    const double rate = b / seconds;
    rate_ = rate_ == 0 ? rate : rate_ + (rate - rate_) / 4;
  }
  update();
}

void PipelineDepth::update() {
  if (reply_bytes_ <= 0 || rate_ <= 0) return;
  // Replies that fit into one round trip, rounded up, one being read and one to spare.
  const double in_flight = std::min(round_trip_ * rate_ / reply_bytes_, double(most_));
  int depth = static_cast<int>(std::ceil(in_flight)) + 2;
  // Replies asked for are replies held soon: within the connection's share of the bound.
  const double by_bytes = static_cast<double>(bytes_bound_) / reply_bytes_;
  if (by_bytes < depth) depth = static_cast<int>(by_bytes);
  depth_ = std::clamp(depth, least_, most_);
}

struct ReadAhead::Item {
  ArticleKey key;
  ArticleRequest kind = ArticleRequest::body;
  std::string command;
  enum class Phase { queued, sent, done } phase = Phase::queued;
  bool dropped = false;  // no longer planned: its reply is discarded
  int tries = 0;
  bool counted = false;  // its lines were counted as they arrived
  TextLines lines;
  std::uint64_t bytes = 0;
  std::string first_status;
};

struct ReadAhead::Slot {
  int number = 0;  // 0 is the run's own connection
  NntpSession* session = nullptr;
  ExtraConnection* extra = nullptr;  // the others'
  std::thread thread;
};

ArticleKey ReadAhead::Node::key() const {
  return item ? item->key : ArticleKey{run.entry, run.first};
}

ReadAhead::ReadAhead(ReadAheadConfig config, const DownloadList& list, NntpSession& first,
                     std::vector<ExtraConnection*> extras, RunGate& gate, FetchEvents& events)
    : config_(std::move(config)),
      list_(list),
      gate_(gate),
      events_(events),
      allowed_(1 + static_cast<int>(extras.size())) {
  for (int i = 0; i < allowed_; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->number = i;
    if (i == 0) {
      slot->session = &first;
    } else {
      slot->extra = extras[static_cast<std::size_t>(i - 1)];
      slot->session = slot->extra->session.get();
    }
    slots_.push_back(std::move(slot));
  }
  live_ = allowed_;
  logging_in_ = allowed_ - 1;
  for (auto& slot : slots_) slot->thread = std::thread([this, s = slot.get()] { work(*s); });
}

ReadAhead::~ReadAhead() {
  finish();
}

void ReadAhead::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    stop_ = true;
  }
  cv_.notify_all();
  if (gate_.cancelled()) shutdown_all();
  for (auto& slot : slots_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
  std::lock_guard lock(mutex_);
  plan_.clear();
  held_bytes_ = 0;
  spare_.clear();
  spare_bytes_ = 0;
}

void ReadAhead::shutdown_all() {
  for (auto& slot : slots_) slot->session->shutdown();
  cv_.notify_all();
}

void ReadAhead::wake() {
  cv_.notify_all();
  events_.set_article_done();
}

void ReadAhead::lower_allowed(int count) {
  allowed_ = count;
  notices_.push_back(
      formatText("The server refused a connection (%s), downloading over %d "
                 "connections%s",
                 refusal_.c_str(), allowed_, "\r\n"));
  refusal_.clear();
}

void ReadAhead::notice(std::string text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(text));
}

std::vector<std::string> ReadAhead::take_notices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

int ReadAhead::live_connections() const {
  std::lock_guard lock(mutex_);
  return live_;
}

int ReadAhead::allowed_connections() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

bool ReadAhead::sleep(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  std::unique_lock lock(mutex_);
  while (!stop_ && !gate_.cancelled()) {
    // The gate has no hook into this wait: look at it now and then.
    const auto step =
        std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (cv_.wait_until(lock, step) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      return true;
    }
  }
  return false;
}

ReadAhead::ItemPtr ReadAhead::find(const ArticleKey& key) const {
  for (const Node& node : plan_) {
    if (key < node.key()) break;  // in list order
    if (node.item && node.item->key == key) return node.item;
  }
  return nullptr;
}

bool ReadAhead::planned(const ArticleKey& key) const {
  for (const Node& node : plan_) {
    if (key < node.key()) break;
    if (node.item ? node.item->key == key
                  : node.run.entry == key.entry && key.part <= node.run.last) {
      return true;
    }
  }
  return false;
}

void ReadAhead::release(const ItemPtr& item) {
  item->dropped = true;
  if (item->phase == Item::Phase::done) held_bytes_ -= item->bytes;
  item->bytes = 0;
  keep_spare(item->lines);
}

void ReadAhead::keep_spare(TextLines& lines) {
  const std::size_t size = lines.capacity_bytes();
  // An outsized reply's memory is let go. The others are kept up to what may be asked for at
  // once: a buffer only becomes a spare when no reply holds it, so spares keep memory the
  // read-ahead had in use anyway, where a buffer let go would be mapped and cleared afresh for
  // a later reply. Replies in flight beyond the bound of what is held make bursts of them.
  const std::uint64_t bound = std::max(config_.byte_budget, config_.in_flight_bytes);
  if (size == 0 || finished_ || size > config_.byte_budget || spare_bytes_ + size > bound) {
    free_text_lines(lines);
    return;
  }
  lines.clear();
  spare_bytes_ += size;
  spare_.push_back(std::move(lines));
}

TextLines ReadAhead::take_spare() {
  if (spare_.empty()) return {};
  TextLines lines = std::move(spare_.back());
  spare_.pop_back();
  spare_bytes_ -= lines.capacity_bytes();
  return lines;
}

void ReadAhead::recycle(TextLines lines) {
  std::lock_guard lock(mutex_);
  keep_spare(lines);
}

void ReadAhead::set_plan(const std::vector<PlanRun>& plan) {
  {
    std::lock_guard lock(mutex_);
    // Both plans run in list order: one pass keeps the items planned again, the new plan's
    // runs cut around them.
    std::vector<ItemPtr> kept;
    for (Node& node : plan_) {
      if (node.item) kept.push_back(std::move(node.item));
    }
    plan_.clear();
    auto old = kept.begin();
    for (PlanRun run : plan) {
      const std::string_view text = list_[run.entry].text();
      for (;;) {
        const ArticleKey start{run.entry, run.first};
        for (; old != kept.end() && (*old)->key < start; ++old) release(*old);
        if (old == kept.end() || (*old)->key.entry != run.entry || (*old)->key.part > run.last) {
          break;
        }
        const int part = (*old)->key.part;
        if (part > run.first) {
          plan_.push_back({nullptr, {run.entry, run.first, part - 1, run.offset}});
        }
        run.offset = skip_tokens(text, run.offset, part - run.first + 1);
        run.first = part + 1;
        plan_.push_back({std::move(*old++), {}});
      }
      if (run.first <= run.last) plan_.push_back({nullptr, run});
    }
    for (; old != kept.end(); ++old) release(*old);
  }
  cv_.notify_all();
}

bool ReadAhead::advance_to(const ArticleKey& key) {
  {
    std::lock_guard lock(mutex_);
    if (!planned(key)) return false;
    while (plan_.front().key() < key) {
      Node& front = plan_.front();
      if (!front.item && front.run.entry == key.entry && key.part <= front.run.last) {
        // The article is inside this run: only its earlier parts go.
        front.run.offset =
            skip_tokens(list_[key.entry].text(), front.run.offset, key.part - front.run.first);
        front.run.first = key.part;
        break;
      }
      if (front.item) release(front.item);
      plan_.pop_front();
    }
  }
  cv_.notify_all();
  return true;
}

void ReadAhead::drop_entries(const std::function<bool(std::size_t)>& removed) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(plan_, [&](const Node& node) {
      if (!removed(node.item ? node.item->key.entry : node.run.entry)) return false;
      if (node.item) release(node.item);
      return true;
    });
  }
  cv_.notify_all();
}

ReadAhead::State ReadAhead::state(const ArticleKey& key) const {
  std::lock_guard lock(mutex_);
  const ItemPtr item = find(key);
  if (item && item->phase == Item::Phase::done) return State::ready;
  return live_ == 0 ? State::lost : State::waiting;
}

FetchedArticle ReadAhead::take(const ArticleKey& key) {
  FetchedArticle article;
  {
    std::lock_guard lock(mutex_);
    while (!plan_.empty()) {
      ItemPtr item = std::move(plan_.front().item);
      plan_.pop_front();
      if (!item) continue;  // a run before it: never asked for
      if (!(item->key == key)) {
        release(item);
        continue;
      }
      held_bytes_ -= item->bytes;
      item->bytes = 0;
      item->dropped = true;
      article.lines = std::move(item->lines);
      article.first_status = std::move(item->first_status);
      article.retried = item->tries > 0;
      article.counted = item->counted;
      break;
    }
  }
  cv_.notify_all();  // room under the byte bound again
  return article;
}

ReadAhead::ItemPtr ReadAhead::materialize(std::deque<Node>::iterator at) {
  PlanRun& run = at->run;
  std::size_t offset = run.offset;
  const std::string_view token = next_token(list_[run.entry].text(), offset);
  auto item = std::make_shared<Item>();
  item->key = {run.entry, run.first};
  item->kind = run.first == 1 ? ArticleRequest::article : ArticleRequest::body;
  const std::int32_t number = article_number_of(token);
  item->command = article_command(item->kind, number, number != 0 ? std::string_view() : token);
  run.offset = offset;
  ++run.first;
  if (run.first > run.last) {
    at->item = item;
  } else {
    plan_.insert(at, Node{item, {}});
  }
  return item;
}

ReadAhead::ItemPtr ReadAhead::next_to_send() {
  // The article the decoder waits for goes out whatever is held.
  std::size_t index = 0;
  for (auto it = plan_.begin(); it != plan_.end(); ++it, ++index) {
    if (it->item && it->item->phase != Item::Phase::queued) continue;
    if (index != 0 && held_bytes_ >= config_.byte_budget) return nullptr;
    return it->item ? it->item : materialize(it);
  }
  return nullptr;
}

void ReadAhead::requeue(const ItemPtr& item) {
  if (!item->dropped && item->phase == Item::Phase::sent) item->phase = Item::Phase::queued;
}

// Called with the lock held.
void ReadAhead::settle(const ItemPtr& item, const BoundedText& reply, TextLines& lines) {
  if (item->dropped) return;
  const std::string_view status = reply.view();
  const bool got = !lines.empty() && status.starts_with("2");
  if (item->tries == 0) item->first_status = std::string(status);
  if (got || status.starts_with("4") || item->tries > 0) {
    item->phase = Item::Phase::done;
    if (got) {
      item->lines = std::move(lines);
      item->bytes = item->lines.raw_size();
      held_bytes_ += item->bytes;
    } else if (!config_.keep_rest_after_failure) {
      drop_rest_of_entry(item->key);
    }
    if (!got && status.starts_with("4") && config_.on_missing) {
      const std::size_t open = item->command.find('<');
      const std::size_t close = item->command.find('>', open);
      if (open != std::string::npos && close != std::string::npos) {
        config_.on_missing(item->kind,
                           std::string_view(item->command).substr(open, close - open + 1));
      }
    }
    return;
  }
  // Asked for once more, on whichever connection is free first.
  item->tries = 1;
  item->phase = Item::Phase::queued;
}

void ReadAhead::drop_rest_of_entry(const ArticleKey& failed) {
  // The file is given up at this article: its later ones are not asked for (a re-trim that
  // plans it again plans them again).
  std::erase_if(plan_, [&](const Node& node) {
    const ArticleKey key = node.key();
    if (key.entry != failed.entry || !(failed < key)) return false;
    if (node.item) release(node.item);
    return true;
  });
}

ConnectSteps ReadAhead::steps(bool first_time) {
  ConnectSteps steps;
  steps.attempts = config_.reconnect_attempts;
  steps.wait = config_.reconnect_wait;
  steps.quiet = first_time;
  steps.stop_on_too_many = true;
  steps.log = [this](std::string_view line) { notice(std::string(line)); };
  steps.sleep = [this](std::chrono::milliseconds wait) { return sleep(wait); };
  return steps;
}

bool ReadAhead::connect(Slot& slot, bool first_time) {
  std::string refusal;
  const ConnectResult result =
      connect_session(*slot.session, config_.group, gate_, steps(first_time), &refusal);
  if (slot.extra != nullptr) {
    slot.extra->group = result == ConnectResult::connected ? config_.group : std::string();
  }
  if (result == ConnectResult::too_many) {
    std::lock_guard lock(mutex_);
    if (refusal_.empty()) refusal_ = refusal;
  }
  return result == ConnectResult::connected;
}

bool ReadAhead::prepare(Slot& slot) {
  ExtraConnection& extra = *slot.extra;
  NntpSession& session = *slot.session;
  // One the server let go while it was idle is logged in again like a new one.
  if (session.connected() && !idle_connection_usable(session)) session.close();
  if (!session.connected()) return connect(slot, true);
  if (config_.group.empty() || extra.group == config_.group) return true;
  // A new group: the connection stays, the group changes.
  if (select_group(session, config_.group, gate_, steps(true))) {
    extra.group = config_.group;
    return true;
  }
  extra.group.clear();
  return !gate_.cancelled() && connect(slot, true);
}

void ReadAhead::work(Slot& slot) {
  prefer_throughput_for_this_thread();
  NntpSession& session = *slot.session;
  bool usable = true;
  if (slot.number > 0) {
    // The log-ins run side by side; a server's "too many" answers make one line once all are
    // done.
    usable = prepare(slot);
    std::lock_guard lock(mutex_);
    if (usable) ++connected_;
    if (--logging_in_ == 0 && !refusal_.empty()) {
      lower_allowed(connected_);
    }
  }
  std::deque<ItemPtr> sent;
  std::string commands;
  // Read under the lock: another connection's log-in may lower it meanwhile.
  PipelineDepth depth(
      config_.depth, config_.max_depth,
      config_.in_flight_bytes / static_cast<std::uint64_t>(std::max(allowed_connections(), 1)));
  // A request written while nothing else was in flight times the round trip.
  ItemPtr timed;
  std::chrono::steady_clock::time_point timed_sent;
  while (usable) {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_ && sent.empty()) break;
        if (sent.empty()) timed.reset();
        const bool alone = sent.empty();
        while (!stop_ && static_cast<int>(sent.size()) < depth.depth()) {
          ItemPtr item = next_to_send();
          if (!item) break;
          item->phase = Item::Phase::sent;
          commands += item->command;
          sent.push_back(std::move(item));
        }
        if (alone && !sent.empty()) timed = sent.front();
        if (!sent.empty()) break;
        cv_.wait(lock);
      }
      if (sent.empty()) break;
    }

    bool failed = false;
    if (!commands.empty()) {
      BoundedText error(512);
      failed = writen(session.stream(), commands, error) < 0;
      commands.clear();
      if (timed) timed_sent = std::chrono::steady_clock::now();
      if (failed) {
        std::lock_guard lock(mutex_);
        // The first request counts as asked: a connection that always fails ends somewhere.
        BoundedText reply(512);
        reply.assign(error.view());
        TextLines none;
        settle(sent.front(), reply, none);
        for (const auto& item : sent) requeue(item);
        sent.clear();
      }
    }
    if (!failed) {
      ItemPtr item = sent.front();
      sent.pop_front();
      BoundedText reply(32768);
      TextLines lines;
      {
        std::lock_guard lock(mutex_);
        lines = take_spare();
        // The article the decoder waits for shows its progress while it arrives.
        const bool awaited = config_.line_counter != nullptr && !item->counted && !plan_.empty() &&
                             plan_.front().item == item;
        item->counted = awaited;
        session.read_buffers().set_line_counter(awaited ? config_.line_counter : nullptr);
      }
      if (const std::uint64_t typical = depth.reply_bytes(); typical > 0) {
        // Room for a reply like the last ones from the start: grown on the way, the reply would
        // be copied into every larger block. A spare that holds one is used as it is: one
        // enlarged for every small rise of the average would be mapped afresh each time.
        const auto least = static_cast<std::size_t>(typical + typical / 8) + kTextReceiveSize;
        if (lines.raw_capacity() < least) {
          const std::size_t bytes = least + static_cast<std::size_t>(typical / 8);
          lines.reserve(bytes / 64, bytes);
        }
      }
      std::chrono::steady_clock::time_point status_at;
      read_article_reply(session, item->kind, item->command, reply, lines, &status_at);
      session.read_buffers().set_line_counter(nullptr);
      failed = connection_failed(reply.view()) || !session.connected();
      if (!failed) {
        if (item == timed) depth.round_trip(status_at - timed_sent);
        depth.reply(lines.raw_size(), std::chrono::steady_clock::now() - status_at);
      }
      if (item == timed) timed.reset();
      std::lock_guard lock(mutex_);
      settle(item, reply, lines);
      keep_spare(lines);  // a reply not kept
      if (failed) {
        for (const auto& other : sent) requeue(other);
        sent.clear();
      }
    }
    wake();
    if (!failed) continue;
    // Replies to what else was asked on it may still come: as it is, it is not used again, in
    // this pass or the next.
    session.close();
    if (slot.extra != nullptr) slot.extra->group.clear();
    if (gate_.cancelled()) break;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    usable = connect(slot, false);
    if (!usable) {
      std::lock_guard lock(mutex_);
      // Refused as too many when asked again: one fewer for the rest of the run.
      if (!refusal_.empty() && allowed_ > 1 && !stop_ && !gate_.cancelled()) {
        lower_allowed(allowed_ - 1);
      }
    }
  }

  // The extra connections stay logged in for the next pass; the run closes them at its end.
  if (!usable) session.close();
  {
    std::lock_guard lock(mutex_);
    --live_;
    for (const auto& item : sent) requeue(item);
  }
  wake();
}

}  // namespace qel
