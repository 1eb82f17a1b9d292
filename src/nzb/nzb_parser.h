// The streaming NZB reader on expat: bytes go in as they come, and only what the document
// keeps (one small record per segment) stays in memory. Entity declarations, internal DTD
// subsets and external entities are refused outright, so no entity is ever expanded beyond
// XML's five predefined ones and character references.
#pragma once

#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nzb/nzb_document.h"
#include "nzb/nzb_limits.h"

namespace qel {

class NzbParser {
 public:
  // Fills `doc`, which should start empty; `display_name` names the input in messages.
  NzbParser(std::string_view display_name, NzbDocument& doc, const NzbLimits& limits = {});
  ~NzbParser();
  NzbParser(const NzbParser&) = delete;
  NzbParser& operator=(const NzbParser&) = delete;

  // false once the input failed or was refused; error() says why.
  bool feed(std::string_view bytes);
  // End of input: checks the XML is whole and the document has something to fetch.
  bool finish();
  // Fails the parse for a reason outside the XML ("cannot read ..."); prefixed with the name.
  void fail_outside(std::string_view reason);

  bool failed() const { return !error_.empty(); }
  // One line ending "\r\n" when failed.
  const std::string& error() const { return error_; }
  // Lines ending "\r\n": refused segments and groups, duplicates, gaps.
  const std::string& warnings() const { return warnings_; }

 private:
  enum class Tag : std::uint8_t {
    kNone,
    kOther,
    kNzb,
    kHead,
    kMeta,
    kFile,
    kGroups,
    kGroup,
    kSegments,
    kSegment
  };

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL on_end(void* self, const XML_Char* name);
  static void XMLCALL on_text(void* self, const XML_Char* text, int len);
  static void XMLCALL on_other(void* self, const XML_Char* text, int len);
  static void XMLCALL on_doctype(void* self, const XML_Char* name, const XML_Char* sysid,
                                 const XML_Char* pubid, int has_internal_subset);
  static void XMLCALL on_entity_decl(void* self, const XML_Char* name, int is_parameter,
                                     const XML_Char* value, int value_length, const XML_Char* base,
                                     const XML_Char* system_id, const XML_Char* public_id,
                                     const XML_Char* notation);
  static void XMLCALL on_skipped_entity(void* self, const XML_Char* name, int is_parameter);
  static int XMLCALL on_external_entity(XML_Parser parser, const XML_Char* context,
                                        const XML_Char* base, const XML_Char* system_id,
                                        const XML_Char* public_id);

  void start(const XML_Char* name, const XML_Char** atts);
  void end();
  Tag classify(const XML_Char* name) const;
  void open_file(const XML_Char** atts);
  void close_file();
  void open_segment(const XML_Char** atts);
  void close_segment();
  void start_text();
  void close_group();
  void close_meta();
  bool keep(std::size_t bytes);

  void fail_here(std::string_view reason);
  void warn(std::string_view text);
  void warn_here(std::string_view reason);
  void warn_file(std::string_view text);
  std::string position() const;

  std::string name_;
  NzbDocument& doc_;
  NzbLimits limits_;
  std::size_t text_cap_;  // the most text of one element kept
  XML_Parser parser_ = nullptr;

  Tag current_ = Tag::kNone;
  std::size_t skip_ = 0;  // depth inside elements that are not ours
  std::string root_namespace_;
  bool root_seen_ = false;
  bool events_ = false;
  std::size_t quiet_bytes_ = 0;  // input since the last expat event

  // The element being read.
  bool collecting_ = false;
  std::string text_;
  bool text_cut_ = false;  // more text came than was kept
  std::string meta_type_;
  std::uint32_t number_ = 0;
  std::uint32_t bytes_ = 0;
  std::string segment_fault_;
  NzbFile file_;
  std::size_t file_refused_ = 0;

  std::size_t files_seen_ = 0;
  std::size_t segments_ = 0;
  std::size_t kept_bytes_ = 0;
  std::size_t warning_count_ = 0;
  std::string error_;
  std::string warnings_;
};

}  // namespace qel
