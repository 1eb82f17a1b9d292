// Names the post-download work goes by: which recovery volumes wait for a repair, and the
// file a ".bogus" name was made for.
#include <algorithm>
#include <cstdint>
#include <map>

#include "par2/par2_names.h"
#include "postprocess/post_download.h"

namespace qel {

std::vector<bool> par2_volumes_to_hold(const std::vector<std::string>& names) {
  struct Index {
    std::size_t at = 0;
    bool plain = false;
    std::uint64_t blocks = 0;
  };
  std::map<std::string, Index> index;  // by set base
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto parsed = parse_par2_file_name(names[i]);
    if (!parsed) continue;
    const bool plain = !parsed->is_volume;
    auto [it, fresh] = index.try_emplace(parsed->base, Index{i, plain, parsed->block_count});
    if (fresh) continue;
    Index& best = it->second;
    // The plain .par2 holds the index alone; of volumes, the one with the fewest blocks.
    if ((plain && !best.plain) || (!plain && !best.plain && parsed->block_count < best.blocks)) {
      best = Index{i, plain, parsed->block_count};
    }
  }
  std::vector<bool> hold(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto parsed = parse_par2_file_name(names[i]);
    if (parsed && parsed->is_volume && index[parsed->base].at != i) hold[i] = true;
  }
  return hold;
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<bool> par2_of_wanted_sets(const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (const auto& name : names) {
    if (!name.empty() && !parse_par2_file_name(name)) wanted.push_back(lower(name));
  }
  std::sort(wanted.begin(), wanted.end());
  std::vector<bool> keep(names.size(), true);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto parsed = parse_par2_file_name(names[i]);
    if (!parsed) continue;
    // "movie" covers "movie", "movie.rar", "movie.part01.rar": the first name not before it.
    const std::string base = lower(parsed->base);
    const auto it = std::lower_bound(wanted.begin(), wanted.end(), base);
    bool found = false;
    for (auto at = it; at != wanted.end() && at->starts_with(base); ++at) {
      if (at->size() == base.size() || (*at)[base.size()] == '.') {
        found = true;
        break;
      }
    }
    keep[i] = found;
  }
  return keep;
}

bool moved_aside_from(std::string_view moved, std::string_view name) {
  constexpr std::string_view kSuffix = ".bogus";
  if (name.empty() || !moved.starts_with(name) || !moved.ends_with(kSuffix)) return false;
  std::string_view middle = moved.substr(name.size());
  middle.remove_suffix(std::min(kSuffix.size(), middle.size()));
  if (moved.size() < name.size() + kSuffix.size()) return false;
  if (middle.empty()) return true;
  // "x.N.bogus" when "x.bogus" was taken.
  if (middle.size() < 2 || middle[0] != '.' || middle[1] == '0') return false;
  for (const char c : middle.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace qel
