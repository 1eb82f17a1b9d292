// A download list of 100,000 files shown in Title order; 2500 rows spread over the list are
// selected and deleted. Ours looks each row's entry up through the row itself and rebuilds
// the sorted rows once. The reference takes each row's name part and walks the list from its
// head for the first kept entry of that name, then rebuilds the same way. Reports the time of
// one Delete Selected, opening the list included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "trim/trim_list.h"

namespace {

constexpr int kFiles = 100000;

qel::DownloadList make_list() {
  qel::DownloadList list;
  list.reserve(kFiles);
  char text[96];
  for (long long i = 0; i < kFiles; ++i) {
    std::snprintf(text, sizeof text, "   %lld %lld  %lld Post_%07lld_of_day.jpg", i * 2, i * 2 + 1,
                  (i * 7919) % 20000, (i * 104729) % 1000003);
    list.emplace_back(text);
  }
  return list;
}

std::vector<std::size_t> selection() {
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < static_cast<std::size_t>(kFiles); row += kFiles / 2500) {
    rows.push_back(row);
  }
  return rows;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double ours() {
  qel::DownloadList list = make_list();
  const auto rows = selection();
  const auto start = std::chrono::steady_clock::now();
  qel::TrimList trim(list, qel::kOrderTitle);
  trim.delete_selected(rows);
  const double ms = ms_since(start);
  if (trim.row_count() != static_cast<std::size_t>(kFiles) - rows.size()) std::abort();
  return ms;
}

double name_walk() {
  qel::DownloadList list = make_list();
  const auto rows = selection();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> texts = qel::trim_rows(list, qel::kOrderTitle);
  for (std::size_t row : rows) {
    const std::string_view text = texts[row];
    const std::string_view name = text.substr(0, text.find(" (("));
    for (auto& entry : list) {
      if (entry.kept() && entry.name() == name) {
        entry.set_kept(false);
        break;
      }
    }
  }
  texts = qel::trim_rows(list, qel::kOrderTitle);
  const double ms = ms_since(start);
  if (texts.size() != static_cast<std::size_t>(kFiles) - rows.size()) std::abort();
  return ms;
}

}  // namespace

int main() {
  double best_ours = 1e300;
  double best_walk = 1e300;
  for (int round = 0; round < 3; ++round) {
    best_ours = std::min(best_ours, ours());
    best_walk = std::min(best_walk, name_walk());
  }
  std::printf("bench trim_list: ours %.1f ms, name-walk %.1f ms, ratio %.3f\n", best_ours,
              best_walk, best_ours / best_walk);
}
