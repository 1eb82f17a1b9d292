#include "postprocess/par2_progress.h"

#include <cctype>

namespace qel {

namespace {

struct Phase {
  std::string_view name;
  int from, to;  // the share of the whole repair
};

// Loading is quick, scanning reads every file once, repairing writes what was lost; the
// check par2 makes after repairing reads the repaired files again.
constexpr Phase kPhases[] = {{"Loading", 0, 5}, {"Scanning", 5, 45}, {"Repairing", 45, 90}};
constexpr Phase kRecheck{"Scanning", 90, 100};

// "Name: 12.3%": the name and the tenths of a percent.
bool splitProgress(std::string_view line, std::string_view& name, int& tenths) {
  const auto colon = line.find(": ");
  if (colon == std::string_view::npos || line.empty() || line.back() != '%') return false;
  name = line.substr(0, colon);
  const std::string_view number = line.substr(colon + 2, line.size() - colon - 3);
  int whole = 0, fraction = 0, digits = 0;
  bool dot = false;
  for (const char c : number) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 6) {
      ++digits;
      if (dot) {
        if (fraction == 0) fraction = c - '0';
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return false;
    }
  }
  if (digits == 0 || whole > 100) return false;
  tenths = whole * 10 + fraction;
  return true;
}

}  // namespace

bool is_par2_progress_line(std::string_view line) {
  std::string_view name;
  int tenths = 0;
  return splitProgress(line, name, tenths);
}

std::optional<int> Par2ProgressParser::feed(std::string_view line) {
  if (line.starts_with("Verifying repaired files")) verifying_repair_ = true;
  std::string_view name;
  int tenths = 0;
  if (!splitProgress(line, name, tenths)) return std::nullopt;
  const Phase* phase = nullptr;
  if (verifying_repair_ && name == kRecheck.name) {
    phase = &kRecheck;
  } else {
    for (const auto& p : kPhases) {
      if (p.name == name) phase = &p;
    }
  }
  if (phase == nullptr) return std::nullopt;
  const int percent = phase->from + (phase->to - phase->from) * std::min(tenths, 1000) / 1000;
  if (percent <= last_) return std::nullopt;
  last_ = percent;
  return percent;
}

std::optional<std::uint64_t> par2_blocks_short(std::string_view line) {
  constexpr std::string_view kHead = "You need ";
  constexpr std::string_view kTail = " more recovery blocks to be able to repair.";
  if (!line.starts_with(kHead) || !line.ends_with(kTail)) return std::nullopt;
  const std::string_view number =
      line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  if (number.empty() || number.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : number) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace qel
