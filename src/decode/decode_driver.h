// The decode driver: takes the body lines of each article of one download-list entry, finds
// where encoded files start, decodes uuencode itself and hands yEnc and MIME base64 lines to
// their decoders. Its state runs across the calls of one entry; the finish call (no lines)
// closes everything and checks the yEnc output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/file_io.h"
#include "decode/mime.h"
#include "decode/yenc_decoder.h"
#include "nntp/text_line.h"
#include "platform/bounded_text.h"

namespace qel {

enum class DecodeState { Scanning = 0, UuBody = 1, YencBody = 2, MimeBody = 3 };

// A file the decoder created. Names are as the decoder wrote them: a yEnc output's with the
// target directory before it, a uuencode or MIME one relative to the working directory.
struct DecodedOutput {
  std::string name;      // where it is now: the ".bogus" name once moved aside
  std::string goodName;  // the name it was created under
  bool corrupt = false;  // failed its checks (moved aside or deleted)
};

class DecodeDriver {
 public:
  static constexpr std::size_t kYencTextSize = 2048;
  static constexpr std::size_t kMaxUuName = 255;
  static constexpr std::string_view kInputName = "News Message";

  DecodeDriver();
  ~DecodeDriver();
  DecodeDriver(const DecodeDriver&) = delete;
  DecodeDriver& operator=(const DecodeDriver&) = delete;

  // Decodes one article's lines; lines == nullptr is the finish call of the entry. Result 0:
  // go on; -1: the entry's output file cannot be started (it exists, cannot be created, or
  // memory ran out). Messages are appended to messages.
  int decodeArticle(const TextLines* lines, std::string_view targetDirectory, int messageLevel,
                    bool join, bool keepCorrupt, BoundedText& messages);

  // Whether the last call's -1 came from an output file that exists already: the file is
  // there, so a caller need not count the entry as failed.
  bool refusedExistingOutput() const { return refusedExisting_; }

  // Outputs found corrupt (moved to ".bogus" or deleted) since the last call; the count
  // starts again at 0.
  int takeCorruptOutputs() { return std::exchange(corruptOutputs_, 0); }

  // The files created since the last call, each once an entry's decoder is done with it.
  std::vector<DecodedOutput> takeOutputs() { return std::exchange(outputs_, {}); }

  // The yEnc output file in progress, else the open uuencode output, else "" (none).
  std::string currentOutputName() const;
  // The uuencoded output being written, if any: unlike a yEnc one it cannot be checked.
  std::string openUuOutputName() const { return uuOutput_.isOpen() ? uuName_ : std::string(); }

  // How large a yEnc part may grow in memory before it goes to a temporary file (0: every
  // part goes to the file); applies to the next yEnc decoder made.
  void setYencMemoryPartLimit(std::size_t bytes) { yencMemoryPartLimit_ = bytes; }

  // Shown the bytes written into every output from now on, in the order written (may be null).
  void setOutputObserver(OutputObserver* observer);

  DecodeState state() const { return state_; }
  const YencDecoder* yencDecoder() const { return yenc_.get(); }

 private:
  int finish(int messageLevel, BoundedText& messages);
  int scanLine(std::string_view line, std::string_view targetDirectory, int messageLevel, bool join,
               bool keepCorrupt, BoundedText& messages);
  int startYenc(std::string_view line, std::string_view targetDirectory, bool keepCorrupt,
                BoundedText& messages);
  int startUu(std::string_view line, std::size_t nameStart, std::string_view targetDirectory,
              int messageLevel, bool join, BoundedText& messages);
  // false: the rest of the article is not looked at (the end of a joined piece).
  bool uuBodyLine(std::string_view line, bool join, BoundedText& messages);
  void closeUu(BoundedText& messages);
  void yencBodyLine(std::string_view line, BoundedText& messages);
  // Hands the data lines from lines[index] on to the yEnc decoder at once; the next index.
  std::size_t yencDataRun(const TextLines& lines, std::size_t index, BoundedText& messages);
  void afterYencStep(int rc, BoundedText& messages);
  void mimeBodyLine(std::string_view line, BoundedText& messages);
  void appendYencText(BoundedText& messages);
  // Drops the yEnc decoder, keeping the count of its corrupt outputs.
  void dropYenc();
  // Checks what the yEnc decoder wrote; a failed output leaves its name.
  void checkYencOutputs(BoundedText& messages);
  // Ends a decoder that failed midway, after checking what it wrote.
  void abandonYenc(BoundedText& messages);

  DecodeState state_ = DecodeState::Scanning;
  BufferedWriter uuOutput_;
  std::string uuName_;
  std::unique_ptr<YencDecoder> yenc_;
  std::size_t yencMemoryPartLimit_ = YencDecoder::kDefaultMemoryPartLimit;
  std::vector<std::uint8_t> yencBuffer_;  // the last decoder's buffer, for the next one
  OutputObserver* observer_ = nullptr;
  std::string yencName_;
  std::unique_ptr<MimeState> mime_;
  std::int64_t lineNumber_ = 0;
  bool found_ = false;
  bool refusedExisting_ = false;
  int corruptOutputs_ = 0;
  std::vector<DecodedOutput> outputs_;
  std::string mimeOutputSeen_;  // the MIME output already in outputs_
  BoundedText yencText_{kYencTextSize};
  std::string mimeMessage_;
};

// Writes the article's lines, each followed by "\r\n", to the file at path. 0, or -1 when the
// file cannot be opened.
int writeArticleText(const TextLines& lines, const std::string& path, BoundedText& messages);

// The directory part that the last makeDirectories call found or made.
struct DirectoryMemo {
  std::string directoryPart;
};

// Creates every directory named in path up to its last separator (backslash or slash).
// message is emptied and receives the failure text. 0 or -1.
int makeDirectories(std::string_view path, BoundedText& message, DirectoryMemo& memo);

}  // namespace qel
