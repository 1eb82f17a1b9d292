// Heap held by the read-ahead's plan for the rest of a large download, the whole list planned
// at once, in bytes per planned article: an NZB-sized list (message-id tokens, many segments a
// file) and a group of one-article files. Every allocation is counted by the operators below.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "analysis/download_entry.h"
#include "run/read_ahead.h"

namespace {
std::atomic<long long> g_live{0};  // bytes allocated and not yet freed
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_live += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

using namespace qel;

namespace {

DownloadList nzb_like_list(int files, int parts) {
  DownloadList list;
  list.reserve(static_cast<std::size_t>(files));
  for (int f = 0; f < files; ++f) {
    std::string text = "  ";
    for (int p = 1; p <= parts; ++p) {
      text += "<part" + std::to_string(p) + "of" + std::to_string(parts) + ".f" +
              std::to_string(f) + "Xq7sLk2@news.example.com> ";
    }
    text += " " + std::to_string(parts * 5000) + " file" + std::to_string(f) + ".rar";
    list.emplace_back(std::move(text));
  }
  return list;
}

// Heap held once the whole list is planned (the connections given up at once, so nothing is
// fetched), and the most held while planning; in bytes per planned article.
struct Figures {
  double held = 0;
  double peak = 0;
};

Figures plan_memory(const DownloadList& list) {
  std::size_t articles = 0;
  for (const auto& entry : list) articles += entry.token_count();
  RunGate gate;
  FetchEvents events;
  NntpSession first;
  first.host = "127.0.0.1";
  first.port = "1";  // refused at once
  ReadAheadConfig config;
  config.connections = 1;
  config.reconnect_attempts = 1;
  config.reconnect_wait = std::chrono::milliseconds(0);
  const long long before = g_live.load();
  long long peak = 0;
  ReadAhead ahead(config, list, first, {}, gate, events);
  {
    const std::vector<PlanRun> plan = plan_from(list, 0, 1);
    peak = g_live.load() - before;
    ahead.set_plan(plan);
    peak = std::max(peak, g_live.load() - before);
  }
  while (ahead.live_connections() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long long held = g_live.load() - before;
  const auto n = static_cast<double>(articles);
  return {static_cast<double>(held) / n, static_cast<double>(std::max(peak, held)) / n};
}

// What a copy of each article's token alone costs: the least a per-article plan holds.
double token_copy(const DownloadList& list) {
  const long long before = g_live.load();
  std::vector<std::string> copies;
  for (const auto& entry : list) {
    for (const std::string_view token : entry.tokens()) copies.emplace_back(token);
  }
  return static_cast<double>(g_live.load() - before) / static_cast<double>(copies.size());
}

}  // namespace

int main() {
  const DownloadList nzb = nzb_like_list(2000, 100);
  const Figures ours = plan_memory(nzb);
  const double copy = token_copy(nzb);
  std::printf("NZB of 2000 files x 100 segments: held %.1f, peak %.1f bytes per article\n",
              ours.held, ours.peak);
  DownloadList singles;
  for (int f = 0; f < 200000; ++f) {
    singles.emplace_back("   " + std::to_string(100000 + f) + "  500 s" + std::to_string(f) +
                         ".mp3");
  }
  const Figures one = plan_memory(singles);
  std::printf("group of 200000 one-article files: held %.1f, peak %.1f bytes per article\n",
              one.held, one.peak);
  std::printf(
      "bench read_ahead_plan: ours %.2f bytes/article, token copy %.2f bytes/article, "
      "ratio %.4f\n",
      ours.held, copy, ours.held / copy);
  return 0;
}
