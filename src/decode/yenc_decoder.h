// The yEnc decoder of one download-list entry. Each part's data is decoded aside, checked for
// size and CRC-32 at its "=yend " line, and only then copied into the output file at the
// part's own offset, so parts may come in any order and a bad part never reaches the output.
// A part is held in a bounded buffer and spills into an unnamed temporary file in the target's
// file system when it grows past the limit (a limit of 0 sends every part to the file). The decoder
// keeps every output file it touched with its parts for the check and report that follow the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decode/crc32.h"
#include "decode/file_io.h"
#include "decode/output_observer.h"
#include "nntp/text_line.h"
#include "platform/bounded_text.h"

namespace qel {

struct YencPartEntry {
  std::string inputName;
  std::int64_t startLine = 0;
  bool failed = false;
  std::int64_t number = 0;
  std::int64_t begin = 0;  // zero-based offsets of the first and last byte in the output
  std::int64_t end = 0;
  std::int64_t lineLength = 0;
  std::int64_t endSize = 0;
  std::uint32_t crc = kCrc32Start;
  std::int64_t written = 0;
};

struct YencFileEntry {
  std::string name;         // target directory and file name; the ".bogus" name after a move
  std::string createdName;  // the name the output was created under; empty when never created
  bool corrupt = false;     // failed its checks: moved aside or deleted
  FileHandle output;
  int multi = -1;  // -1 unknown, 0 single part, 1 multi part
  bool skip = false;
  bool ignored = true;
  std::int64_t size = -1;
  // The whole file's CRC-32 from a multi-part end line's "crc32=", checked once the file is whole.
  std::optional<std::uint32_t> wholeCrc;
  std::vector<std::unique_ptr<YencPartEntry>> parts;
};

class YencDecoder {
 public:
  static constexpr std::size_t kMaxTargetDir = 258;
  static constexpr std::size_t kMaxPath = 261;
  static constexpr std::size_t kDefaultMemoryPartLimit = std::size_t(8) << 20;

  enum State { kWaitBegin = 0, kBegin = 1, kWaitPart = 2, kOpenTemp = 3, kData = 4, kEnd = 5 };

  YencDecoder();
  ~YencDecoder();
  YencDecoder(const YencDecoder&) = delete;
  YencDecoder& operator=(const YencDecoder&) = delete;

  // One line of yEnc input. 1: go on; 0: a failure after which the caller drops the decoder.
  // messages is emptied first.
  int yDec_process_Ydecode_line(std::string_view line, std::string_view inputName,
                                std::int64_t lineNumber, BoundedText& messages);

  // The same for a run of data lines, without the per-line dispatch: from lines[index] on while
  // the decoder reads data, up to an "=yend " line, a failure or the end. lineNumber advances
  // by the lines taken; result is 1, or 0 as above. Returns the index of the first line not
  // taken.
  std::size_t decodeDataLines(const TextLines& lines, std::size_t index, std::int64_t& lineNumber,
                              int& result, BoundedText& messages);

  // 0 set; 1 too long (nothing set); 2 set but not writable.
  int setTargetDir(std::string_view directory, BoundedText& messages);

  std::string getPosDescr(std::int64_t lineNumber, const YencPartEntry& part,
                          const YencFileEntry* file) const;

  std::unique_ptr<YencPartEntry> newPartEntry(std::string_view inputName, std::int64_t lineNumber,
                                              BoundedText& messages);
  // Reads a begin line; the part goes to the named file's parts (part is then empty).
  YencFileEntry* parseYencBegin(std::string_view line, std::int64_t lineNumber,
                                std::unique_ptr<YencPartEntry>& part, BoundedText& messages);
  YencFileEntry* getDestFileEntry(std::string_view fileName, BoundedText& messages);
  void addPartEntryToFileEntry(YencFileEntry& entry, std::unique_ptr<YencPartEntry> part,
                               BoundedText& messages);
  int parseYencPart(std::string_view line, std::int64_t lineNumber, YencPartEntry& part,
                    YencFileEntry& file, BoundedText& messages);
  int parseYencEnd(std::string_view line, std::int64_t lineNumber, YencPartEntry& part,
                   YencFileEntry& file, BoundedText& messages);
  // Takes the output out of the way: deleted, or (keep flag) moved to a free name ending in
  // ".bogus" ("x.bogus", else "x.1.bogus", ...), deleted when no such name can be had.
  void setFileCorrupted(YencFileEntry& entry, BoundedText& messages);
  // The decoded-part buffer, for the next entry's decoder: its memory is not mapped and cleared
  // again for every file. Taken only between parts; adopted only by a decoder without one.
  std::vector<std::uint8_t> takeBuffer();
  void adoptBuffer(std::vector<std::uint8_t> buffer);
  // Outputs found corrupt since the decoder was made.
  int corruptFiles() const { return corruptFiles_; }

  // A part still open at the end of the entry never got its end line: it failed.
  void failPendingPart();

  int state() const { return state_; }
  bool waitingForBegin() const { return state_ == kWaitBegin; }
  const YencFileEntry* currentEntry() const { return currentEntry_; }
  void setMemoryPartLimit(std::size_t bytes) { memoryPartLimit_ = bytes; }
  void setKeep(bool keep) { keep_ = keep; }
  // Shown every part written into an output (may be null).
  void setObserver(OutputObserver* observer) { observer_ = observer; }
  const std::string& targetDir() const { return targetDir_; }
  const std::vector<std::unique_ptr<YencFileEntry>>& files() const { return files_; }
  std::vector<std::unique_ptr<YencFileEntry>>& files() { return files_; }

 private:
  int dataLine(std::string_view line, std::int64_t lineNumber, BoundedText& messages);
  int makeRoom(std::size_t need, std::int64_t lineNumber, BoundedText& messages);
  bool openTemp(std::int64_t lineNumber, BoundedText& messages);
  void updateCrc();
  bool writeToTemp(std::int64_t lineNumber, BoundedText& messages);
  int endLine(std::string_view line, std::int64_t lineNumber, BoundedText& messages);
  int copyPartToOutput(std::int64_t lineNumber, BoundedText& messages);
  void closeTemp();

  int state_ = kWaitBegin;
  YencPartEntry* currentPart_ = nullptr;
  YencFileEntry* currentFile_ = nullptr;
  YencFileEntry* currentEntry_ = nullptr;
  bool keep_ = false;
  OutputObserver* observer_ = nullptr;
  int corruptFiles_ = 0;
  std::string targetDir_;
  std::vector<std::unique_ptr<YencFileEntry>> files_;
  std::unordered_map<std::string, YencFileEntry*> byName_;
  std::size_t memoryPartLimit_ = kDefaultMemoryPartLimit;
  FileHandle temp_;
  std::vector<std::uint8_t> buffer_;  // decoded bytes not yet in the temporary file
  std::size_t used_ = 0;
  std::size_t crcDone_ = 0;  // bytes of the buffer already in the part's crc
};

}  // namespace qel
