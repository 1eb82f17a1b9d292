// Subject part detection on arbitrary subjects: the one-pass detection of match_file_types
// must agree with trying parse_subject_part type by type, and its names must be sound.
#include "analysis/subject_parts.h"
#include "analysis/text_scan.h"
#include "fuzz_support.h"

namespace {

bool by_type(std::string_view lower, std::string_view subject, std::uint32_t mask, bool join,
             std::string_view suf1, std::string_view suf2, qel::BoundedText& status,
             qel::PartEntry& entry) {
  for (const qel::FileType& t : qel::kFileTypes) {
    if ((mask & t.mask_bit) != 0 &&
        qel::parse_subject_part(lower, subject, t.suffix, t.loose, join, status, entry))
      return true;
  }
  for (std::string_view s : {suf1, suf2}) {
    if (!s.empty() && qel::parse_subject_part(lower, subject, s, true, join, status, entry))
      return true;
  }
  return false;
}

std::string_view take(std::string_view& data, std::size_t n) {
  n = std::min(n, data.size());
  const std::string_view out = data.substr(0, n);
  data.remove_prefix(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using qel::fuzz::check;
  if (size < 4) return 0;
  const std::uint32_t mask = bytes[0] | (static_cast<std::uint32_t>(bytes[1] & 0x0f) << 8);
  const bool join = (bytes[1] & 0x10) != 0;
  std::string_view data(reinterpret_cast<const char*>(bytes + 4), size - 4);
  const std::string_view suf1 = take(data, bytes[2] % 12);
  const std::string_view suf2 = take(data, bytes[3] % 12);
  const std::string_view subject = data;

  std::string lower;
  qel::text_scan::ascii_lower(subject, lower);
  qel::BoundedText status(256);
  qel::PartEntry fast, slow;
  const bool found = qel::match_file_types(subject, mask, join, suf1, suf2, status, fast);
  const bool expected = by_type(lower, subject, mask, join, suf1, suf2, status, slow);
  check(found == expected, "fast and type-by-type detection disagree");
  if (found) {
    check(fast.set_key == slow.set_key && fast.display_name == slow.display_name &&
              fast.part_number == slow.part_number && fast.total == slow.total &&
              fast.binary_split == slow.binary_split,
          "fast and type-by-type entries differ");
    check(!fast.set_key.empty() && fast.set_key.size() <= qel::kMaxNameLength, "name length");
    check(fast.display_name.size() == fast.set_key.size(), "display name length");
    std::string lowered;
    qel::text_scan::ascii_lower(fast.display_name, lowered);
    check(lowered == fast.set_key, "key is not the lowercased display name");
    check(fast.set_key.find_first_of(" \t") == std::string::npos, "blank in name");
  }
  return 0;
}
