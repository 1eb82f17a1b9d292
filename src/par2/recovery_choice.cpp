#include "par2/recovery_choice.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

#include "par2/par2_names.h"

namespace qel {

namespace {

struct Volume {
  std::size_t index;  // into the names given
  std::uint64_t first;
  std::uint64_t count;
  std::uint64_t end() const { return first + count; }
};

// Exact search over sums below the need: taken[i][s] says item i improved sum s.
// Used while the table stays small; realistic sets need far less.
constexpr std::uint64_t kMaxTableBits = std::uint64_t{1} << 26;
constexpr std::uint64_t kMaxExactNeed = std::uint64_t{1} << 20;

std::vector<std::size_t> exactChoice(const std::vector<Volume>& v, std::uint64_t need) {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> files(need, kNone);  // fewest files reaching exactly s
  files[0] = 0;
  std::vector<std::vector<bool>> taken(v.size(), std::vector<bool>(need, false));
  std::uint64_t bestTotal = std::numeric_limits<std::uint64_t>::max();
  std::uint32_t bestFiles = kNone;
  std::size_t bestItem = 0;
  std::uint64_t bestFrom = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint64_t c = v[i].count;
    // Sums that reach the need with this item end a combination.
    for (std::uint64_t s = need - std::min(need, c); s < need; ++s) {
      if (files[s] == kNone) continue;
      const std::uint64_t total = s + c;
      const std::uint32_t n = files[s] + 1;
      if (total < bestTotal || (total == bestTotal && n < bestFiles)) {
        bestTotal = total;
        bestFiles = n;
        bestItem = i;
        bestFrom = s;
      }
    }
    if (c >= need) continue;
    for (std::uint64_t s = need - 1; s >= c; --s) {
      if (files[s - c] != kNone && files[s - c] + 1 < files[s]) {
        files[s] = files[s - c] + 1;
        taken[i][s] = true;
      }
      if (s == c) break;
    }
  }
  std::vector<std::size_t> picked{bestItem};
  std::uint64_t s = bestFrom;
  for (std::size_t k = bestItem; k-- > 0 && s > 0;) {
    if (taken[k][s]) {
      picked.push_back(k);
      s -= v[k].count;
    }
  }
  return picked;
}

// Blocks of [first, end) not yet in the merged, sorted ranges.
std::uint64_t newBlocks(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& covered,
                        std::uint64_t first, std::uint64_t end) {
  std::uint64_t count = end - first;
  for (const auto& [a, b] : covered) {
    const std::uint64_t lo = std::max(a, first), hi = std::min(b, end);
    if (lo < hi) count -= hi - lo;
  }
  return count;
}

void cover(std::vector<std::pair<std::uint64_t, std::uint64_t>>& covered, std::uint64_t first,
           std::uint64_t end) {
  covered.emplace_back(first, end);
  std::sort(covered.begin(), covered.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& r : covered) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  covered = std::move(merged);
}

// Most new blocks first, then volumes no longer needed dropped, smallest first. Used when
// ranges overlap or the exact table would be too large.
std::vector<std::size_t> greedyChoice(const std::vector<Volume>& v, std::uint64_t need) {
  std::vector<std::size_t> picked;
  std::vector<bool> used(v.size(), false);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  std::uint64_t have = 0;
  while (have < need) {
    std::optional<std::size_t> best;
    std::uint64_t bestNew = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (used[i]) continue;
      const std::uint64_t n = newBlocks(covered, v[i].first, v[i].end());
      // Enough alone: the smallest that is enough; otherwise the most.
      const bool enough = have + n >= need, bestEnough = have + bestNew >= need;
      if (!best || (enough && (!bestEnough || n < bestNew)) || (!bestEnough && n > bestNew)) {
        best = i;
        bestNew = n;
      }
    }
    if (!best || bestNew == 0) break;
    used[*best] = true;
    picked.push_back(*best);
    cover(covered, v[*best].first, v[*best].end());
    have += bestNew;
  }
  // Drop what the rest already covers, smallest first.
  std::sort(picked.begin(), picked.end(),
            [&](std::size_t a, std::size_t b) { return v[a].count < v[b].count; });
  for (std::size_t k = 0; k < picked.size();) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rest;
    for (std::size_t j = 0; j < picked.size(); ++j) {
      if (j != k) cover(rest, v[picked[j]].first, v[picked[j]].end());
    }
    std::uint64_t total = 0;
    for (const auto& [a, b] : rest) total += b - a;
    if (total >= need) {
      picked.erase(picked.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
  return picked;
}

}  // namespace

int choose_recovery_volumes(const std::vector<std::string>& volume_names,
                            std::uint64_t blocks_needed, RecoveryChoice& choice) {
  choice = RecoveryChoice{};
  std::vector<Volume> volumes;
  for (std::size_t i = 0; i < volume_names.size(); ++i) {
    const auto parsed = parse_par2_file_name(volume_names[i]);
    if (!parsed || !parsed->is_volume || parsed->block_count == 0) continue;
    const Volume v{i, parsed->first_block, parsed->block_count};
    const bool twice = std::any_of(volumes.begin(), volumes.end(), [&](const Volume& o) {
      return o.first == v.first && o.count == v.count;
    });
    if (!twice) volumes.push_back(v);
  }
  if (blocks_needed == 0) return 0;

  // Ranges that overlap would make sums of counts overstate what a combination holds.
  std::vector<Volume> sorted = volumes;
  std::sort(sorted.begin(), sorted.end(),
            [](const Volume& a, const Volume& b) { return a.first < b.first; });
  bool overlap = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> all;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && sorted[i].first < sorted[i - 1].end()) overlap = true;
    cover(all, sorted[i].first, sorted[i].end());
  }
  std::uint64_t available = 0;
  for (const auto& [a, b] : all) available += b - a;

  std::vector<std::size_t> picked;
  if (available < blocks_needed) {
    choice.short_by = blocks_needed - available;
    picked.resize(volumes.size());
    std::iota(picked.begin(), picked.end(), std::size_t{0});
  } else if (!overlap && blocks_needed <= kMaxExactNeed &&
             blocks_needed * volumes.size() <= kMaxTableBits) {
    picked = exactChoice(volumes, blocks_needed);
  } else {
    picked = greedyChoice(volumes, blocks_needed);
  }

  std::vector<std::size_t> indices;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  for (const std::size_t k : picked) {
    indices.push_back(volumes[k].index);
    cover(covered, volumes[k].first, volumes[k].end());
  }
  for (const auto& [a, b] : covered) choice.blocks += b - a;
  std::sort(indices.begin(), indices.end());
  for (const std::size_t i : indices) choice.names.push_back(volume_names[i]);
  return choice.short_by > 0 ? -1 : 0;
}

}  // namespace qel
