#include "nzb/nzb_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "nzb/message_id.h"
#include "nzb/xml_text.h"

namespace qel {

namespace {

constexpr std::string_view kNzbNamespace = "http://www.newzbin.com/DTD/2003/nzb";
// Between namespace and local name in expat's element names; no XML text can hold it.
constexpr XML_Char kNamespaceSeparator = '\x01';
constexpr std::uint32_t kMaxNumber = std::numeric_limits<std::int32_t>::max();

const XML_Char* attribute(const XML_Char** atts, const char* name) {
  for (; atts[0] != nullptr; atts += 2) {
    if (std::strcmp(atts[0], name) == 0) return atts[1];
  }
  return nullptr;
}

// A plain decimal number from `least` to 2^31-1: digits alone, no sign, no blanks.
bool read_count(std::string_view text, std::uint32_t least, std::uint32_t& out) {
  if (text.empty() || text.size() > 12) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < least || value > kMaxNumber) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Unix time; 0 when missing or not a number (the date only informs).
std::int64_t read_date(const XML_Char* text) {
  if (text == nullptr) return 0;
  const std::string_view t = trim_xml_space(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size() ? value : 0;
}

// A piece of outside text fit for a one-line message: control bytes shown as '?', cut at a
// character boundary.
std::string shown(std::string_view text, std::size_t max = 60) {
  std::string out;
  std::size_t cut = text.size();
  if (cut > max) {
    cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  for (std::size_t i = 0; i < cut; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  }
  if (cut < text.size()) out += "...";
  return out;
}

}  // namespace

NzbParser::NzbParser(std::string_view display_name, NzbDocument& doc, const NzbLimits& limits)
    : name_(display_name),
      doc_(doc),
      limits_(limits),
      text_cap_(std::max({limits.max_meta_value, limits.max_group_name, kMessageIdMax})) {
  parser_ = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (parser_ == nullptr) {
    fail_outside("out of memory for the XML parser");
    return;
  }
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, on_start, on_end);
  XML_SetCharacterDataHandler(parser_, on_text);
  // Everything else (declarations, comments, white space outside the root) only shows that
  // expat is moving; the Expand form keeps entity handling as it is.
  XML_SetDefaultHandlerExpand(parser_, on_other);
  XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
  XML_SetEntityDeclHandler(parser_, on_entity_decl);
  XML_SetSkippedEntityHandler(parser_, on_skipped_entity);
  XML_SetExternalEntityRefHandler(parser_, on_external_entity);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

NzbParser::~NzbParser() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

// ---- messages ----

std::string NzbParser::position() const {
  return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
}

void NzbParser::fail_outside(std::string_view reason) {
  if (failed()) return;
  error_ = "NZB " + name_ + ": ";
  error_ += reason;
  error_ += "\r\n";
}

void NzbParser::fail_here(std::string_view reason) {
  if (failed()) return;
  fail_outside(position() + ": " + std::string(reason));
  XML_StopParser(parser_, XML_FALSE);
}

void NzbParser::warn(std::string_view text) {
  if (++warning_count_ > limits_.max_warnings) return;
  warnings_ += "NZB " + name_ + ": ";
  warnings_ += text;
  warnings_ += "\r\n";
}

void NzbParser::warn_here(std::string_view reason) {
  warn(position() + ": " + std::string(reason));
}

void NzbParser::warn_file(std::string_view text) {
  const std::string subject = file_.subject.empty() ? "(no subject)" : shown(file_.subject);
  // The line of its end tag: asking expat for a line costs a scan of the text since the last
  // ask, so it is asked only when something is to be said.
  warn("file \"" + subject + "\" ending on line " +
       std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + std::string(text));
}

// ---- feeding ----

bool NzbParser::feed(std::string_view bytes) {
  if (failed()) return false;
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 20);
    events_ = false;
    if (XML_Parse(parser_, bytes.data(), static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
      fail_outside(position() + ": " + XML_ErrorString(XML_GetErrorCode(parser_)));
      return false;
    }
    if (failed()) return false;
    // Expat holds a tag, comment or instruction whole before it reports it; one that does
    // not end would grow its buffer without bound.
    quiet_bytes_ = events_ ? 0 : quiet_bytes_ + n;
    if (quiet_bytes_ > limits_.max_markup) {
      fail_outside("a single tag or comment longer than " +
                   std::to_string(limits_.max_markup / (1024 * 1024)) + " MiB");
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

bool NzbParser::finish() {
  if (failed()) return false;
  if (XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
    fail_outside(position() + ": " + XML_ErrorString(XML_GetErrorCode(parser_)));
    return false;
  }
  if (failed()) return false;
  if (doc_.files.empty()) {
    fail_outside(files_seen_ == 0 ? "no files in the NZB" : "no file with a usable segment");
    return false;
  }
  if (warning_count_ > limits_.max_warnings) {
    warnings_ += "NZB " + name_ + ": " + std::to_string(warning_count_ - limits_.max_warnings) +
                 " more warnings not shown\r\n";
  }
  return true;
}

// ---- expat's calls ----

void XMLCALL NzbParser::on_start(void* self, const XML_Char* name, const XML_Char** atts) {
  static_cast<NzbParser*>(self)->start(name, atts);
}

void XMLCALL NzbParser::on_end(void* self, const XML_Char*) {
  static_cast<NzbParser*>(self)->end();
}

void XMLCALL NzbParser::on_text(void* self, const XML_Char* text, int len) {
  auto& p = *static_cast<NzbParser*>(self);
  p.events_ = true;
  if (!p.collecting_ || p.skip_ > 0) return;
  if (p.text_.empty()) {
    while (len > 0 && is_xml_space(*text)) {
      ++text;
      --len;
    }
  }
  // Only a bounded piece is kept; what is cut off makes the text too long, whatever it was.
  const std::size_t size = static_cast<std::size_t>(len);
  const std::size_t room = p.text_cap_ - std::min(p.text_.size(), p.text_cap_);
  if (size > room) p.text_cut_ = true;
  p.text_.append(text, std::min(size, room));
}

void XMLCALL NzbParser::on_other(void* self, const XML_Char*, int) {
  static_cast<NzbParser*>(self)->events_ = true;
}

void XMLCALL NzbParser::on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                   int has_internal_subset) {
  auto& p = *static_cast<NzbParser*>(self);
  p.events_ = true;
  // An internal subset is where entities would be declared: none is wanted.
  if (has_internal_subset) p.fail_here("DOCTYPE with an internal subset refused");
}

void XMLCALL NzbParser::on_entity_decl(void* self, const XML_Char*, int, const XML_Char*, int,
                                       const XML_Char*, const XML_Char*, const XML_Char*,
                                       const XML_Char*) {
  static_cast<NzbParser*>(self)->fail_here("entity declaration refused");
}

void XMLCALL NzbParser::on_skipped_entity(void* self, const XML_Char* name, int) {
  static_cast<NzbParser*>(self)->fail_here("reference to the undeclared entity \"" + shown(name) +
                                           "\" refused");
}

int XMLCALL NzbParser::on_external_entity(XML_Parser parser, const XML_Char*, const XML_Char*,
                                          const XML_Char*, const XML_Char*) {
  static_cast<NzbParser*>(XML_GetUserData(parser))->fail_here("external entity refused");
  return XML_STATUS_ERROR;
}

// ---- elements ----

NzbParser::Tag NzbParser::classify(const XML_Char* name) const {
  const char* local = name;
  if (const char* sep = std::strchr(name, kNamespaceSeparator)) {
    const std::string_view uri(name, static_cast<std::size_t>(sep - name));
    if (uri != kNzbNamespace && uri != root_namespace_) return Tag::kOther;
    local = sep + 1;
  }
  switch (local[0]) {
    case 'f':
      return std::strcmp(local, "file") == 0 ? Tag::kFile : Tag::kOther;
    case 'g':
      if (std::strcmp(local, "group") == 0) return Tag::kGroup;
      return std::strcmp(local, "groups") == 0 ? Tag::kGroups : Tag::kOther;
    case 'h':
      return std::strcmp(local, "head") == 0 ? Tag::kHead : Tag::kOther;
    case 'm':
      return std::strcmp(local, "meta") == 0 ? Tag::kMeta : Tag::kOther;
    case 'n':
      return std::strcmp(local, "nzb") == 0 ? Tag::kNzb : Tag::kOther;
    case 's':
      if (std::strcmp(local, "segment") == 0) return Tag::kSegment;
      return std::strcmp(local, "segments") == 0 ? Tag::kSegments : Tag::kOther;
    default:
      return Tag::kOther;
  }
}

void NzbParser::start(const XML_Char* name, const XML_Char** atts) {
  events_ = true;
  if (failed()) return;
  if (skip_ > 0) {
    ++skip_;
    return;
  }
  if (current_ == Tag::kNone) {
    const char* sep = std::strchr(name, kNamespaceSeparator);
    if (sep != nullptr) root_namespace_.assign(name, static_cast<std::size_t>(sep - name));
    const std::string_view local = sep != nullptr ? sep + 1 : name;
    if (root_seen_ || local != "nzb") {
      fail_here("not an NZB (the document element is <" + shown(local) + ">, not <nzb>)");
      return;
    }
    root_seen_ = true;
    current_ = Tag::kNzb;
    return;
  }
  const Tag tag = classify(name);
  Tag next = Tag::kOther;
  switch (current_) {
    case Tag::kNzb:
      if (tag == Tag::kHead || tag == Tag::kFile) next = tag;
      break;
    case Tag::kHead:
      if (tag == Tag::kMeta) next = tag;
      break;
    case Tag::kFile:
      if (tag == Tag::kGroups || tag == Tag::kSegments) next = tag;
      break;
    case Tag::kGroups:
      if (tag == Tag::kGroup) next = tag;
      break;
    case Tag::kSegments:
      if (tag == Tag::kSegment) next = tag;
      break;
    default:
      break;
  }
  if (next == Tag::kOther) {
    ++skip_;  // not ours, or not in its place: passed over with all it holds
    return;
  }
  current_ = next;
  switch (next) {
    case Tag::kFile:
      open_file(atts);
      break;
    case Tag::kSegment:
      open_segment(atts);
      break;
    case Tag::kMeta: {
      const XML_Char* type = attribute(atts, "type");
      meta_type_ = type != nullptr ? trim_xml_space(type) : "";
      if (meta_type_.size() > limits_.max_meta_value) {
        fail_here("meta type longer than " + std::to_string(limits_.max_meta_value) + " bytes");
        return;
      }
      start_text();
      break;
    }
    case Tag::kGroup:
      start_text();
      break;
    default:
      break;
  }
}

void NzbParser::end() {
  events_ = true;
  if (failed()) return;
  if (skip_ > 0) {
    --skip_;
    return;
  }
  switch (current_) {
    case Tag::kSegment:
      close_segment();
      current_ = Tag::kSegments;
      break;
    case Tag::kGroup:
      close_group();
      current_ = Tag::kGroups;
      break;
    case Tag::kMeta:
      close_meta();
      current_ = Tag::kHead;
      break;
    case Tag::kFile:
      close_file();
      current_ = Tag::kNzb;
      break;
    case Tag::kSegments:
    case Tag::kGroups:
      current_ = Tag::kFile;
      break;
    case Tag::kHead:
      current_ = Tag::kNzb;
      break;
    case Tag::kNzb:
      current_ = Tag::kOther;
      break;  // the document element ended
    default:
      break;
  }
  collecting_ = false;
}

bool NzbParser::keep(std::size_t bytes) {
  kept_bytes_ += bytes;
  if (kept_bytes_ <= limits_.max_kept_bytes) return true;
  fail_here("too large: more than " + std::to_string(limits_.max_kept_bytes / (1024 * 1024)) +
            " MiB to keep in memory");
  return false;
}

void NzbParser::close_meta() {
  if (doc_.meta.size() >= limits_.max_meta) {
    fail_here("more than " + std::to_string(limits_.max_meta) + " meta elements");
    return;
  }
  if (text_cut_) {
    warn_here("meta \"" + shown(meta_type_) + "\" longer than " +
              std::to_string(limits_.max_meta_value) + " bytes ignored");
    return;
  }
  const std::string_view value = trim_xml_space(text_);
  if (!keep(meta_type_.size() + value.size() + 2 * sizeof(std::string))) return;
  doc_.meta.emplace_back(meta_type_, value);
}

void NzbParser::open_file(const XML_Char** atts) {
  ++files_seen_;
  file_ = NzbFile{};
  file_refused_ = 0;
  const XML_Char* poster = attribute(atts, "poster");
  const XML_Char* subject = attribute(atts, "subject");
  const std::size_t poster_size = poster != nullptr ? std::strlen(poster) : 0;
  const std::size_t subject_size = subject != nullptr ? std::strlen(subject) : 0;
  if (subject_size > limits_.max_subject || poster_size > limits_.max_subject) {
    fail_here(std::string(subject_size > limits_.max_subject ? "subject" : "poster") +
              " longer than " + std::to_string(limits_.max_subject) + " bytes");
    return;
  }
  if (poster != nullptr) file_.poster.assign(poster, poster_size);
  if (subject != nullptr) file_.subject.assign(subject, subject_size);
  file_.date = read_date(attribute(atts, "date"));
}

void NzbParser::close_group() {
  const std::string_view name = trim_xml_space(text_);
  const char* fault = text_cut_ ? "is too long" : group_name_fault(name, limits_.max_group_name);
  if (fault != nullptr) {
    warn_here("group name \"" + shown(name) + "\" refused: it " + fault);
    return;
  }
  if (std::find(file_.groups.begin(), file_.groups.end(), name) != file_.groups.end()) return;
  if (file_.groups.size() >= limits_.max_groups_per_file) {
    fail_here("more than " + std::to_string(limits_.max_groups_per_file) + " groups in a file");
    return;
  }
  if (!keep(name.size() + sizeof(std::string))) return;
  file_.groups.emplace_back(name);
}

void NzbParser::start_text() {
  text_.clear();
  text_cut_ = false;
  collecting_ = true;
}

void NzbParser::open_segment(const XML_Char** atts) {
  start_text();
  segment_fault_.clear();
  number_ = 0;
  bytes_ = 0;
  const XML_Char* number = attribute(atts, "number");
  const XML_Char* bytes = attribute(atts, "bytes");
  if (number == nullptr) {
    segment_fault_ = "it has no number";
  } else if (!read_count(number, 1, number_)) {
    segment_fault_ = "number \"" + shown(number, 20) + "\" is not a whole number from 1 to " +
                     std::to_string(kMaxNumber);
  } else if (bytes != nullptr && !read_count(bytes, 0, bytes_)) {
    // A missing size only informs less; a malformed one says the line is not to be trusted.
    segment_fault_ = "bytes \"" + shown(bytes, 20) + "\" is not a whole number from 0 to " +
                     std::to_string(kMaxNumber);
  }
}

void NzbParser::close_segment() {
  const std::string_view id = bare_message_id(text_);
  if (segment_fault_.empty()) {
    const char* fault =
        text_cut_ ? "is longer than 250 bytes with its brackets" : message_id_fault(id);
    if (fault != nullptr) segment_fault_ = std::string("message-id ") + fault;
  }
  if (!segment_fault_.empty()) {
    ++file_refused_;
    warn_here("segment refused: " + segment_fault_);
    return;
  }
  if (++segments_ > limits_.max_segments) {
    fail_here("more than " + std::to_string(limits_.max_segments) + " segments");
    return;
  }
  if (!keep(sizeof(NzbSegment) + id.size())) return;
  file_.segments.push_back(NzbSegment{number_, bytes_, doc_.arena.store(id)});
}

void NzbParser::close_file() {
  auto& segs = file_.segments;
  const auto by_number = [](const NzbSegment& a, const NzbSegment& b) {
    return a.number < b.number;
  };
  // Stable, so that of equal numbers the first in the file stays first and is kept.
  if (!std::is_sorted(segs.begin(), segs.end(), by_number)) {
    std::stable_sort(segs.begin(), segs.end(), by_number);
  }
  const auto same = [](const NzbSegment& a, const NzbSegment& b) { return a.number == b.number; };
  const std::size_t before = segs.size();
  segs.erase(std::unique(segs.begin(), segs.end(), same), segs.end());
  if (segs.size() < before) {
    warn_file(std::to_string(before - segs.size()) +
              " segments with a number seen before ignored, the first of each kept");
  }
  if (segs.empty()) {
    warn_file(file_refused_ > 0 ? "no usable segment, left out" : "no segments, left out");
    return;
  }
  segs.shrink_to_fit();
  const std::uint32_t last = segs.back().number;
  if (segs.size() < last) {
    warn_file("incomplete: " + std::to_string(last - segs.size()) + " of " + std::to_string(last) +
              " segments missing");
  }
  file_.incomplete = segs.size() < last || file_refused_ > 0;
  if (!keep(sizeof(NzbFile) + file_.poster.size() + file_.subject.size())) return;
  doc_.files.push_back(std::move(file_));
  file_ = NzbFile{};
}

}  // namespace qel
