// One complete file of the download list, held as the one line of text that the trim list
// and the download read and mark: keep mark, split mark, the article tokens in part order,
// the line total and the display name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct FileSet;
struct SetPart;
class FileSets;

class DownloadEntry {
 public:
  // `text` as laid out above; a text shorter than the two marks is padded with blanks.
  explicit DownloadEntry(std::string text);

  // The whole text, marks included (a mark may be the zero character).
  const std::string& text() const { return text_; }
  // The text as a reader of a C string sees it: up to the first zero character, so empty
  // once the entry is removed.
  std::string_view c_text() const;

  // Keep mark (first character): a blank while kept, the zero character when removed.
  bool kept() const { return text_[0] != '\0'; }
  void set_kept(bool keep) { text_[0] = keep ? ' ' : '\0'; }
  // Split mark (second character): "*" for a split file, a blank, or the zero character
  // once the entry is done.
  char split_mark() const { return text_[1]; }
  bool split() const { return text_[1] == '*'; }
  bool done() const { return text_[1] == '\0'; }
  void set_done() { text_[1] = '\0'; }
  // A split file's "*" becomes a blank when its download starts.
  void clear_split_mark() {
    if (text_[1] == '*') text_[1] = ' ';
  }
  // Listed by the trim list: neither removed nor done.
  bool shown() const { return kept() && !done(); }

  // The name behind the last blank; empty when the text has no blank behind the marks.
  std::string_view name() const;
  bool has_name() const { return name_blank_ != npos; }
  // The decimal number behind the blank before the name; 0 when it is not a number.
  std::int64_t line_total() const;
  bool has_line_total() const { return total_blank_ != npos; }
  // The article tokens (article numbers or message-ids) in part order.
  std::vector<std::string_view> tokens() const;
  std::size_t token_count() const;

 private:
  static constexpr std::size_t npos = std::string::npos;
  std::string_view token_text() const;

  std::string text_;
  std::size_t name_blank_ = npos;   // the last blank behind the marks
  std::size_t total_blank_ = npos;  // the blank before the line total
};

using DownloadList = std::vector<DownloadEntry>;

// The set's parts numbered 1 to its total, in part order.
std::vector<const SetPart*> parts_in_part_order(const FileSet& set);
// The same into `order`, which is cleared first.
void parts_in_part_order(const FileSet& set, std::vector<const SetPart*>& order);

// The entry of one set: its parts numbered 1 to its total in part order. A token is the
// article number (" %d") when article numbers are asked for and known, else the message-id.
std::optional<DownloadEntry> build_download_entry(const FileSets& sets, const FileSet& set,
                                                  bool use_article_numbers);

}  // namespace qel
