// The NZB reader on arbitrary bytes (plain or gzip): a read either fails with one line and
// nothing kept, or gives only segments fit to send, in order and without duplicates; what it
// gives is written and read back as the same files. The bytes are also taken as the texts of
// a document to write, which must always read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nzb/message_id.h"
#include "nzb/nzb_reader.h"
#include "nzb/nzb_writer.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool lines_end_crlf(std::string_view text) {
  return text.empty() || (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
}

std::string files_of(const qel::NzbDocument& doc) {
  std::string out;
  for (const auto& [type, value] : doc.meta) out += "meta " + type + "=" + value + "\n";
  for (const qel::NzbFile& f : doc.files) {
    out += "file " + f.subject + "\n" + f.poster + "\n" + std::to_string(f.date) + "\n";
    for (const std::string& g : f.groups) out += " group " + g + "\n";
    for (const qel::NzbSegment& s : f.segments) {
      out += " " + std::to_string(s.number) + " " + std::to_string(s.bytes) + " " +
             std::string(s.message_id) + "\n";
    }
  }
  return out;
}

void check_document(const qel::NzbDocument& doc) {
  check(!doc.files.empty(), "a good read has a file");
  for (const qel::NzbFile& f : doc.files) {
    check(!f.segments.empty(), "every file has a segment");
    std::uint32_t previous = 0;
    for (const qel::NzbSegment& s : f.segments) {
      check(s.number > previous, "segments ascend without duplicates");
      check(s.number <= INT32_MAX && s.bytes <= INT32_MAX, "numbers in bounds");
      check(qel::message_id_fault(s.message_id) == nullptr, "message-id fit to send");
      previous = s.number;
    }
    if (f.segments.size() < f.segments.back().number) check(f.incomplete, "a gap is incomplete");
    for (const std::string& g : f.groups) {
      check(qel::group_name_fault(g, qel::NzbLimits{}.max_group_name) == nullptr, "group name");
    }
  }
}

void fuzz_read(std::string_view bytes) {
  qel::NzbDocument doc;
  std::string status;
  const int r = qel::read_nzb_bytes(bytes, "fuzz.nzb", doc, status);
  check(r == 0 || r == -1, "result");
  check(lines_end_crlf(status), "status lines end CRLF");
  if (r != 0) {
    check(doc.files.empty() && doc.meta.empty(), "nothing kept from a failed read");
    check(status.rfind("NZB fuzz.nzb: ", 0) == 0, "error names the input");
    check(status.find("\r\n") == status.size() - 2, "one error line");
    return;
  }
  check_document(doc);
  const std::string text = qel::nzb_text(doc);
  qel::NzbDocument back;
  std::string back_status;
  check(qel::read_nzb_bytes(text, "again.nzb", back, back_status) == 0, "written NZB reads");
  check(files_of(back) == files_of(doc), "same files after a round trip");
  for (std::size_t i = 0; i < doc.files.size(); ++i) {
    const auto& f = back.files[i];
    check(f.incomplete == (f.segments.size() < f.segments.back().number), "incomplete by gap");
  }
}

// Fields separated by '\n': subject, poster, group, meta value, message-id.
void fuzz_write(std::string_view bytes) {
  std::string_view fields[5];
  for (auto& field : fields) {
    const std::size_t nl = bytes.find('\n');
    field = bytes.substr(0, nl);
    bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
  }
  qel::NzbDocument doc;
  doc.meta.emplace_back("title", fields[3]);
  qel::NzbFile f;
  f.subject = fields[0];
  f.poster = fields[1];
  f.groups.emplace_back(fields[2]);
  f.segments.push_back({1, 10, doc.arena.store("fixed@x")});
  f.segments.push_back({2, 20, doc.arena.store(fields[4])});
  doc.files.push_back(std::move(f));
  const std::string text = qel::nzb_text(doc);
  qel::NzbDocument back;
  std::string status;
  check(qel::read_nzb_bytes(text, "w.nzb", back, status) == 0, "any document writes readable");
  check(qel::nzb_text(back) == text, "written texts read back as written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz_read(bytes);
  if (size < 4096) fuzz_write(bytes);
  return 0;
}
