/*
 * Drives the decoding of one download-list entry line by line, with a state machine. In Scanning
 * it looks for a yEnc "=ybegin " line or a uuencode begin line, and it feeds every other line to
 * the MIME header parser. The body states hand lines to the uuencode writer, the yEnc decoder or
 * the MIME decoder, and runs of yEnc data lines go to the decoder in one call. The finish call
 * closes the uuencode file, checks, reports and drops the yEnc decoder, and destroys the MIME
 * state. Files created along the way collect in outputs_ until the caller takes them.
 */
#include "decode/decode_driver.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "decode/uudecode.h"
#include "decode/yenc_keywords.h"
#include "decode/yenc_verify.h"
#include "platform/message_format.h"

namespace qel {
namespace {

inline bool isSpace(char c) {
  // Matches space, tab, newline, vertical tab, form feed and carriage return (9 to 13), the
  // default-locale white space.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether the text reads as "%d%s" with exactly one item: a number and nothing but white
// space behind it.
bool isBareNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // For example, "001", " 12 " and "-3" pass. "", "+", "7z" and "zip" fail, because a digit must
  // follow the optional sign and only white space may come after the digits.
  if (i == digits) return false;
  while (i < s.size() && isSpace(s[i])) ++i;
  return i == s.size();
}

std::string currentDirectory() {
  // A working directory path longer than the buffer makes getcwd fail, and the message then shows
  // an empty name.
  char buffer[256];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return std::string(buffer);
}

}  // namespace

DecodeDriver::DecodeDriver() = default;
DecodeDriver::~DecodeDriver() = default;

void DecodeDriver::setOutputObserver(OutputObserver* observer) {
  observer_ = observer;
  // A yEnc decoder made later gets the observer in startYenc.
  if (yenc_) yenc_->setObserver(observer);
}

std::string DecodeDriver::currentOutputName() const {
  if (!yencName_.empty()) return yencName_;
  if (uuOutput_.isOpen()) return uuName_;
  return std::string();
}

void DecodeDriver::dropYenc() {
  if (!yenc_) return;
  corruptOutputs_ += yenc_->corruptFiles();
  for (const auto& file : yenc_->files()) {
    if (file->createdName.empty()) continue;
    // Only outputs that were actually created are recorded, under their current and created names.
    // A decoder's buffer is kept and handed to the next decoder through adoptBuffer.
    outputs_.push_back({file->name, file->createdName, file->corrupt});
  }
  yencBuffer_ = yenc_->takeBuffer();
  yenc_.reset();
}

void DecodeDriver::checkYencOutputs(BoundedText& messages) {
  // A part still waiting for its end line never reached the output: its bytes are missing.
  yenc_->failPendingPart();
  verifyYencOutput(*yenc_, yencText_);
  appendYencText(messages);
}

void DecodeDriver::abandonYenc(BoundedText& messages) {
  if (!yenc_) return;
  // Checked as at a file's end: an output left incomplete is a failed file, not one to keep
  // under its name.
  checkYencOutputs(messages);
  dropYenc();
}

void DecodeDriver::appendYencText(BoundedText& messages) {
  if (!yencText_.empty()) messages.append(yencText_.view());
}

int DecodeDriver::decodeArticle(const TextLines* lines, std::string_view targetDirectory,
                                int messageLevel, bool join, bool keepCorrupt,
                                BoundedText& messages) {
  // These flags are per article, and lineNumber_ also counts from the start of each article. The
  // MIME state is made on first need after a finish.
  refusedExisting_ = false;
  if (lines == nullptr) return finish(messageLevel, messages);
  if (!mime_) mime_ = mimeCreate();
  lineNumber_ = 0;
  found_ = false;
  std::size_t i = 0;
  while (i < lines->size()) {
    // If yencDataRun takes no line (next equals i), the line falls through to the single-line
    // path, so the loop always moves on.
    if (state_ == DecodeState::YencBody && yenc_->state() == YencDecoder::kData) {
      const std::size_t next = yencDataRun(*lines, i, messages);
      if (next != i) {
        i = next;
        continue;
      }
    }
    const std::string_view line = (*lines)[i++];
    ++lineNumber_;
    switch (state_) {
      case DecodeState::Scanning:
        // -1 ends the article at once and leaves the state as it is.
        if (scanLine(line, targetDirectory, messageLevel, join, keepCorrupt, messages) != 0) {
          return -1;
        }
        break;
      case DecodeState::UuBody:
        // In join mode the end of a piece stops reading this article but stays in UuBody, so the
        // next article goes on with the same file.
        if (!uuBodyLine(line, join, messages)) return 0;
        break;
      case DecodeState::YencBody:
        yencBodyLine(line, messages);
        break;
      case DecodeState::MimeBody:
        mimeBodyLine(line, messages);
        break;
    }
  }
  return 0;
}

int DecodeDriver::finish(int messageLevel, BoundedText& messages) {
  state_ = DecodeState::Scanning;
  // The uuencode file is closed first. The yEnc report is added only above message level 1, after
  // the check that every finish makes.
  closeUu(messages);
  if (yenc_) {
    checkYencOutputs(messages);
    if (messageLevel > 1) {
      reportYencOutput(*yenc_, yencText_);
      appendYencText(messages);
    }
    dropYenc();
  }
  yencName_.clear();
  std::string closeText;
  mimeDestroy(mime_, &closeText);
  mimeOutputSeen_.clear();
  if (!closeText.empty()) messages.append(closeText);
  return 0;
}

int DecodeDriver::scanLine(std::string_view line, std::string_view targetDirectory,
                           int messageLevel, bool join, bool keepCorrupt, BoundedText& messages) {
  // "=ybegin " with its space is tried before uuencode. Lines of neither kind go to the MIME
  // header parser.
  if (line.starts_with("=ybegin ")) return startYenc(line, targetDirectory, keepCorrupt, messages);
  std::size_t nameStart = 0;
  if (isUuBeginLine(line, &nameStart)) {
    return startUu(line, nameStart, targetDirectory, messageLevel, join, messages);
  }
  if (mimeHeaderLine(*mime_, line) && mimeIsActive(*mime_)) state_ = DecodeState::MimeBody;
  return 0;
}

int DecodeDriver::startYenc(std::string_view line, std::string_view targetDirectory,
                            bool keepCorrupt, BoundedText& messages) {
  // One decoder serves every yEnc file of the entry until it is dropped. Running out of memory
  // while making it gives -1.
  if (!yenc_) {
    try {
      yenc_ = std::make_unique<YencDecoder>();
      yenc_->setMemoryPartLimit(yencMemoryPartLimit_);
      yenc_->adoptBuffer(std::exchange(yencBuffer_, {}));
      yenc_->setObserver(observer_);
    } catch (const std::bad_alloc&) {
      messages.append("Out Of Memory (y1)\r\n");
      return -1;
    }
  }
  state_ = DecodeState::YencBody;
  // keepCorrupt can only switch keeping on; it is never switched off during the decoder's life.
  if (keepCorrupt) yenc_->setKeep(true);
  if (!targetDirectory.empty()) {
    yenc_->setTargetDir(targetDirectory, yencText_);
    appendYencText(messages);
  }
  const int rc = yenc_->yDec_process_Ydecode_line(line, kInputName, lineNumber_, yencText_);
  appendYencText(messages);
  // Result 0 on the begin line means the decoder gave up. Its outputs are checked and dropped, and
  // scanning goes on with 0, so the entry continues.
  if (rc == 0) {
    abandonYenc(messages);
    yencName_.clear();
    state_ = DecodeState::Scanning;
    return 0;
  }
  const YencFileEntry* entry = yenc_->currentEntry();
  // An ignored entry leaves no current name.
  yencName_ = entry != nullptr && !entry->ignored ? entry->name : std::string();
  return 0;
}

int DecodeDriver::startUu(std::string_view line, std::size_t nameStart,
                          std::string_view targetDirectory, int messageLevel, bool join,
                          BoundedText& messages) {
  // The name is changed in the line itself, so the line shown below carries the changes.
  std::string shown(cutAtNul(line));
  std::size_t first = nameStart;
  std::size_t last = shown.size();
  // A quoted name ends at its closing quote. For example, '"my file.rar" x' gives 'my file.rar'.
  // An unquoted name runs to the end of the line and is cut to 255 characters.
  if (first < shown.size() && shown[first] == '"') {
    ++first;
    const std::size_t quote = shown.find('"', first);
    if (quote != std::string::npos) last = quote;
  }
  for (std::size_t i = first; i < last; ++i) {
    if (isForbiddenNameChar(shown[i])) shown[i] = '_';
  }
  std::string name = shown.substr(first, std::min(last - first, kMaxUuName));

  if (!targetDirectory.empty()) {
    const std::string dir(targetDirectory);
    // chdir changes the process's working directory, which the relative uuencode name depends on.
    // A failure is reported and decoding goes on in the current directory.
    if (::chdir(dir.c_str()) != 0) {
      const int error = errno;
      messages.append(formatText("Cannot chdir to %s (%s), using %s%s", dir.c_str(),
                                 systemErrorText(error).c_str(), currentDirectory().c_str(),
                                 "\r\n"));
    }
  }
  if (join) {
    const std::size_t dot = name.rfind('.');
    // For example, "movie.avi.001" becomes "movie.avi", because the last dot's suffix is a bare
    // number. "part.7z" stays as it is.
    if (dot != std::string::npos && isBareNumber(std::string_view(name).substr(dot + 1))) {
      name.resize(dot);
    }
  }
  if (isRefusedName(name)) {
    messages.append(formatText("Cannot open %s for write (%s)%s", name.c_str(),
                               systemErrorText(EINVAL).c_str(), "\r\n"));
    return -1;
  }
  // An existing file is never overwritten. refusedExisting_ tells the caller the file is already
  // there.
  if (pathExists(name)) {
    messages.append(formatText("file %s skipped, already exists%s", name.c_str(), "\r\n"));
    refusedExisting_ = true;
    return -1;
  }
  if (messageLevel < 2) {
    messages.append(formatText("Creating %s%s", name.c_str(), "\r\n"));
  } else {
    messages.append(shown);
    messages.append(
        formatText("%sCreating file %s (was %s)%s", "\r\n", name.c_str(), name.c_str(), "\r\n"));
  }
  FileHandle file = createNewFile(name);
  if (!file.valid()) {
    const int error = errno;
    messages.append(formatText("Cannot open %s for write (%s)%s", name.c_str(),
                               systemErrorText(error).c_str(), "\r\n"));
    return -1;
  }
  uuOutput_.open(std::move(file));
  uuOutput_.observe(observer_, name);
  uuName_ = name;
  // A uuencode output is recorded as good when it is created, since nothing checks it later.
  outputs_.push_back({name, name, false});
  state_ = DecodeState::UuBody;
  found_ = true;
  return 0;
}

void DecodeDriver::closeUu(BoundedText& messages) {
  if (uuOutput_.isOpen()) {
    const int error = uuOutput_.close();
    if (error != 0) {
      messages.append(formatText("Close error on %s  (%s)%s", uuName_.c_str(),
                                 systemErrorText(error).c_str(), "\r\n"));
    }
  }
  uuName_.clear();
}

bool DecodeDriver::uuBodyLine(std::string_view line, bool join, BoundedText& messages) {
  // Without join, lines starting "BEGIN " or "END" are skipped; the test is case-sensitive, so
  // "end" still closes the file. With join, found_ starts false in each article, so the lines
  // before an article's begin line are skipped.
  if (!join) {
    if (line.starts_with("BEGIN ") || line.starts_with("END")) return true;
  } else {
    if (isUuBeginLine(line)) {
      found_ = true;  // the begin line of the next piece
      return true;
    }
    if (!found_) return true;
  }
  if (line.starts_with("end")) {
    if (join) return false;  // the next piece continues the same file
    closeUu(messages);
    state_ = DecodeState::Scanning;
    return true;
  }
  // found_ is also set by any line that decodes.
  if (uuDecodeLine(line, uuOutput_)) found_ = true;
  return true;
}

void DecodeDriver::yencBodyLine(std::string_view line, BoundedText& messages) {
  afterYencStep(yenc_->yDec_process_Ydecode_line(line, kInputName, lineNumber_, yencText_),
                messages);
}

std::size_t DecodeDriver::yencDataRun(const TextLines& lines, std::size_t index,
                                      BoundedText& messages) {
  // rc starts at 1, so a run the decoder leaves unmarked counts as going on.
  int rc = 1;
  const std::size_t next = yenc_->decodeDataLines(lines, index, lineNumber_, rc, yencText_);
  afterYencStep(rc, messages);
  return next;
}

void DecodeDriver::afterYencStep(int rc, BoundedText& messages) {
  appendYencText(messages);
  if (rc == 0) {
    abandonYenc(messages);
    yencName_.clear();
    state_ = DecodeState::Scanning;
  } else if (yenc_->waitingForBegin()) {
    state_ = DecodeState::Scanning;
  }
}

void DecodeDriver::mimeBodyLine(std::string_view line, BoundedText& messages) {
  MimeState& mime = *mime_;
  // A boundary line ends the body, and header lines are taken by the parser, so neither is decoded
  // as data.
  if (mimeBoundaryLine(mime, line)) {
    state_ = DecodeState::Scanning;
    return;
  }
  if (mimeHeaderLine(mime, line)) return;
  if (!mimeIsActive(mime)) return;
  mimeDecodeLine(mime, line, mimeMessage_);
  if (!mimeMessage_.empty()) messages.append(mimeMessage_);
  // Each new output name is recorded once. The observer is attached at that point, before the
  // first flush.
  if (mime.output.isOpen() && mime.outputName != mimeOutputSeen_) {
    mimeOutputSeen_ = mime.outputName;
    // Seen before its first flush: the observer gets the file from its start.
    mime.output.observe(observer_, mime.outputName);
    outputs_.push_back({mime.outputName, mime.outputName, false});
  }
  // When the decoder ends its part, the next line is scanned again.
  if (!mimeIsActive(mime)) state_ = DecodeState::Scanning;
}

}  // namespace qel
