// The XML of an NZB document, made in pieces so a large one is never one huge string.
#include <charconv>
#include <cstdint>
#include <string>

#include "nzb/message_id.h"
#include "nzb/nzb_limits.h"
#include "nzb/nzb_writer.h"
#include "nzb/xml_text.h"

namespace qel {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

template <typename T>
void append_number(std::string& out, T value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

bool group_ok(std::string_view name) {
  return group_name_fault(name, NzbLimits{}.max_group_name) == nullptr;
}

// What the reader would take back: an id fit to send, numbers within its bounds.
bool segment_ok(const NzbSegment& s) {
  constexpr std::uint32_t kMax = INT32_MAX;
  return s.number >= 1 && s.number <= kMax && s.bytes <= kMax &&
         message_id_fault(bare_message_id(s.message_id)) == nullptr;
}

}  // namespace

bool write_nzb_text(const NzbDocument& doc, const std::function<bool(std::string_view)>& sink,
                    NzbTextCounts& counts) {
  std::string out;
  out.reserve(kPiece + 4096);
  const auto flush_if_full = [&] {
    if (out.size() < kPiece) return true;
    const bool ok = sink(out);
    out.clear();
    return ok;
  };
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
      "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
  if (!doc.meta.empty()) {
    out += " <head>\n";
    for (const auto& [type, value] : doc.meta) {
      // Trimmed as the reader trims them.
      out += "  <meta type=\"";
      append_xml_escaped(out, trim_xml_space(type));
      out += "\">";
      append_xml_escaped(out, trim_xml_space(value));
      out += "</meta>\n";
    }
    out += " </head>\n";
  }
  for (const NzbFile& file : doc.files) {
    std::size_t usable = 0;
    for (const NzbSegment& s : file.segments) {
      if (segment_ok(s)) ++usable;
    }
    if (usable == 0) {
      ++counts.empty_files;
      counts.refused_segments += file.segments.size();
      continue;
    }
    ++counts.files;
    out += " <file poster=\"";
    append_xml_escaped(out, file.poster);
    out += "\" date=\"";
    append_number(out, file.date);
    out += "\" subject=\"";
    append_xml_escaped(out, file.subject);
    out += "\">\n  <groups>\n";
    for (const std::string& group : file.groups) {
      if (!group_ok(group)) {
        ++counts.refused_groups;
        continue;
      }
      out += "   <group>";
      append_xml_escaped(out, group);
      out += "</group>\n";
    }
    out += "  </groups>\n  <segments>\n";
    for (const NzbSegment& s : file.segments) {
      if (!segment_ok(s)) {
        ++counts.refused_segments;
        continue;
      }
      ++counts.segments;
      out += "   <segment bytes=\"";
      append_number(out, s.bytes);
      out += "\" number=\"";
      append_number(out, s.number);
      out += "\">";
      append_xml_escaped(out, bare_message_id(s.message_id));
      out += "</segment>\n";
      if (!flush_if_full()) return false;
    }
    out += "  </segments>\n </file>\n";
    if (!flush_if_full()) return false;
  }
  out += "</nzb>\n";
  return sink(out);
}

std::string nzb_text(const NzbDocument& doc) {
  std::string text;
  NzbTextCounts counts;
  write_nzb_text(
      doc,
      [&text](std::string_view piece) {
        text += piece;
        return true;
      },
      counts);
  return text;
}

}  // namespace qel
