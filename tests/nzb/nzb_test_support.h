// Small NZB texts for the tests, gzip made with zlib, and a plain description of a document
// that two documents can be compared by.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "nzb/nzb_document.h"
#include "nzb/nzb_reader.h"

namespace qel::test {

inline std::string gzip(std::string_view data, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline constexpr std::string_view kDoctype =
    "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
    "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n";

// A whole document around `body`, in the NZB namespace.
inline std::string nzb(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(kDoctype) +
         "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" + std::string(body) + "</nzb>\n";
}

inline std::string seg(int number, std::string_view id, std::string_view bytes = "100") {
  return "<segment bytes=\"" + std::string(bytes) + "\" number=\"" + std::to_string(number) +
         "\">" + std::string(id) + "</segment>\n";
}

inline std::string file(std::string_view segments, std::string_view subject = "s") {
  return "<file poster=\"p@x\" date=\"1071674882\" subject=\"" + std::string(subject) +
         "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>\n" +
         std::string(segments) + "</segments>\n</file>\n";
}

// One line per meta, file, group and segment.
inline std::string describe(const NzbDocument& doc) {
  std::string out;
  for (const auto& [type, value] : doc.meta) out += "meta " + type + "=" + value + "\n";
  for (const NzbFile& f : doc.files) {
    out += "file [" + f.subject + "] [" + f.poster + "] " + std::to_string(f.date) +
           (f.incomplete ? " incomplete" : "") + "\n";
    for (const std::string& g : f.groups) out += " group " + g + "\n";
    for (const NzbSegment& s : f.segments) {
      out += " " + std::to_string(s.number) + " " + std::to_string(s.bytes) + " " +
             std::string(s.message_id) + "\n";
    }
  }
  return out;
}

// "n:id n:id ..." of the first file's segments.
inline std::string segments_of(const NzbDocument& doc, std::size_t index = 0) {
  std::string out;
  if (index >= doc.files.size()) return "(no file)";
  for (const NzbSegment& s : doc.files[index].segments) {
    if (!out.empty()) out += ' ';
    out += std::to_string(s.number) + ":" + std::string(s.message_id);
  }
  return out;
}

struct ReadResult {
  int result = 0;
  NzbDocument doc;
  std::string status;
};

inline ReadResult read_text(std::string_view text, const NzbLimits& limits = {}) {
  ReadResult r;
  r.result = read_nzb_bytes(text, "t.nzb", r.doc, r.status, limits);
  return r;
}

inline int count_lines(std::string_view text) {
  int n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2)) {
    ++n;
  }
  return n;
}

}  // namespace qel::test
