/*
 * Turns yEnc articles, fed one line at a time, into output files in a target directory through a
 * state machine in yDec_process_Ydecode_line. A begin line finds or creates the file's entry, a
 * multi-part file then needs a part line, data lines decode into buffer_, and the end line checks
 * size and CRC and copies the part to its place in the file. buffer_ holds the part while it fits
 * under memoryPartLimit_; beyond that, or when the limit is zero, its contents go to an unnamed
 * temporary file, and the copy reads them back from there. decodeDataLines decodes runs of data
 * lines in bulk for the same data state. used_, crcDone_, temp_, currentPart_ and currentFile_ are
 * shared by all these steps and reset by closeTemp and the state changes.
 */
#include "decode/yenc_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include "decode/yenc_data.h"
#include "decode/yenc_keywords.h"
#include "platform/message_format.h"

namespace qel {
namespace {

// The least size the buffer grows to, and the read size when a part is copied back from the
// temporary file.
constexpr std::size_t kTempBufferSize = 1 << 17;
// Bytes gathered before the running CRC is brought up to date.
constexpr std::size_t kCrcChunk = 1 << 15;

std::string_view trimSpace(std::string_view s) {
  // Space plus the controls from tab through carriage return: tab, newline, vertical tab, form
  // feed and carriage return.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Truncates to at most n bytes; shorter strings pass unchanged.
std::string cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

YencDecoder::YencDecoder() = default;
YencDecoder::~YencDecoder() = default;

// Returns 0 when the directory is set, 1 when it is too long (targetDir_ unchanged) and 2 when it
// is not writable; in that last case targetDir_ already holds the new directory.
int YencDecoder::setTargetDir(std::string_view directory, BoundedText& messages) {
  messages.clear();
  directory = cutAtNul(directory);
  if (directory.size() > kMaxTargetDir) {
    messages.append("Target dir passed is too long");
    return 1;
  }
  targetDir_.assign(directory);
  // No directory means the current one, never the root.
  if (targetDir_.empty()) return 0;
  // The slash lets file names be appended directly; the access check uses the name as given.
  if (targetDir_.back() != '/') targetDir_ += '/';
  const std::string dir(directory);
  if (::access(dir.c_str(), W_OK) != 0) {
    const int error = errno;
    messages.append(formatText("Target dir %s is not accessable (%s)%s", dir.c_str(),
                               systemErrorText(error).c_str(), "\r\n"));
    return 2;
  }
  return 0;
}

// Three forms: input and line only; the same plus the output file; and, for multi-part files, the
// part number as well.
std::string YencDecoder::getPosDescr(std::int64_t lineNumber, const YencPartEntry& part,
                                     const YencFileEntry* file) const {
  const auto line = static_cast<long long>(lineNumber);
  if (file == nullptr) {
    return formatText("infile: '%s', line: %lld", part.inputName.c_str(), line);
  }
  if (file->multi == 0) {
    return formatText("infile: '%s', line: %lld, outfile: '%s'", part.inputName.c_str(), line,
                      file->name.c_str());
  }
  return formatText("infile: '%s', line: %lld, outfile: '%s', part: %lld", part.inputName.c_str(),
                    line, file->name.c_str(), static_cast<long long>(part.number));
}

// Out of memory gives a message and nullptr, which the caller turns into a return of 0.
std::unique_ptr<YencPartEntry> YencDecoder::newPartEntry(std::string_view inputName,
                                                         std::int64_t lineNumber,
                                                         BoundedText& messages) {
  try {
    auto part = std::make_unique<YencPartEntry>();
    part->inputName.assign(inputName);
    part->startLine = lineNumber;
    return part;
  } catch (const std::bad_alloc&) {
    messages.append(formatText("Out of memory%s", "\r\n"));
    return nullptr;
  }
}

YencFileEntry* YencDecoder::parseYencBegin(std::string_view line, std::int64_t lineNumber,
                                           std::unique_ptr<YencPartEntry>& partOwner,
                                           BoundedText& messages) {
  // Every space is dropped before the search, including spaces inside the file name; only the
  // control characters at its ends are trimmed afterwards.
  YencPartEntry& part = *partOwner;
  std::string copy;
  try {
    line = cutAtNul(line);
    copy.reserve(line.size());
    for (char c : line) {
      if (c != ' ') copy += c;
    }
  } catch (const std::bad_alloc&) {
    messages.append(formatText("Out of memory in parseYencBegin()%s", "\r\n"));
    return nullptr;
  }
  const std::size_t at = copy.find("name=");
  if (at == std::string::npos) {
    messages.append(formatText("'%s' not found in begin line (%s)%s",
                               "name=", getPosDescr(lineNumber, part, nullptr).c_str(), "\r\n"));
    return nullptr;
  }
  // Only the keys before "name=" are searched, because the name runs to the end of the line and
  // may itself contain text such as "size=".
  const std::string_view keys = std::string_view(copy).substr(0, at);
  const std::string_view name = trimSpace(std::string_view(copy).substr(at + 5, kMaxPath));

  YencFileEntry* entry = getDestFileEntry(name, messages);
  // A skipped file takes no parts; the part stays owned by partOwner and is freed by the caller.
  if (entry == nullptr || entry->skip) return nullptr;
  // From here the entry owns the part. The reference part stays valid through the entry's vector,
  // and a later failure leaves the part there, marked failed.
  addPartEntryToFileEntry(*entry, std::move(partOwner), messages);

  const auto partKey = findKey(keys, "part=");
  // A part that disagrees with the file's recorded single/multi form about having a part= key
  // marks the whole file corrupt, not just this part.
  if ((!partKey && entry->multi == 1) || (partKey && entry->multi == 0)) {
    messages.append(formatText("Inconsistecy in beeing single/multi part file (%s)%s",
                               getPosDescr(lineNumber, part, entry).c_str(), "\r\n"));
    setFileCorrupted(*entry, messages);
    part.failed = true;
    return nullptr;
  }
  entry->multi = partKey ? 1 : 0;
  if (partKey) part.number = readDecimal(*partKey);

  const auto sizeKey = findKey(keys, "size=");
  if (!sizeKey) {
    messages.append(formatText("'%s' not found in begin line (%s)%s",
                               "size=", getPosDescr(lineNumber, part, entry).c_str(), "\r\n"));
    part.failed = true;
    return nullptr;
  }
  const std::int64_t size = readDecimal(*sizeKey);
  // -1 stands for no size known yet, so the first part's size becomes the file's, and every later
  // part must match it.
  if (entry->size == -1) entry->size = size;
  if (size != entry->size) {
    messages.append(formatText("Inconsistent size to previous part (%s)%s",
                               getPosDescr(lineNumber, part, entry).c_str(), "\r\n"));
    part.failed = true;
    return nullptr;
  }
  const auto lineKey = findKey(keys, "line=");
  if (!lineKey) {
    messages.append(formatText("'%s' not found in begin line (%s)%s",
                               "line=", getPosDescr(lineNumber, part, entry).c_str(), "\r\n"));
    part.failed = true;
    return nullptr;
  }
  part.lineLength = readDecimal(*lineKey);
  return entry;
}

YencFileEntry* YencDecoder::getDestFileEntry(std::string_view fileName, BoundedText& messages) {
  // Names from the article never leave the target directory.
  const std::string path = cut(targetDir_ + replaceForbidden(fileName), kMaxPath);
  // Refused when nothing of the name is left after the directory, as with an empty name or a
  // directory so long that cutting at kMaxPath removed the name, or when isRefusedName rejects the
  // rest.
  const bool refused = path.size() <= targetDir_.size() ||
                       isRefusedName(std::string_view(path).substr(targetDir_.size()));

  // A name seen before returns its entry as it stands, skipped or not, with no new checks on disk.
  if (auto found = byName_.find(path); found != byName_.end()) {
    currentEntry_ = found->second;
    return found->second;
  }
  YencFileEntry* entry = nullptr;
  try {
    auto made = std::make_unique<YencFileEntry>();
    made->name = path;
    entry = made.get();
    // files_ owns the entry and byName_ indexes it. It is registered before the disk checks, so a
    // refused or taken name still has an entry, marked skip, for its later parts.
    files_.push_back(std::move(made));
    byName_.emplace(path, entry);
  } catch (const std::bad_alloc&) {
    messages.append("Out of Memory in yEnc decode getDestFileEntry\r\n");
    return nullptr;
  }
  currentEntry_ = entry;

  int openError = refused ? EINVAL : 0;
  struct stat st;
  // lstat does not follow links, so a link with the output's name is judged as itself. A failing
  // lstat, as for a name that does not exist, goes on to create the file.
  if (openError == 0 && ::lstat(path.c_str(), &st) == 0) {
    // Only an empty regular file may be replaced; links, pipes and the like count as taken.
    if (!S_ISREG(st.st_mode) || st.st_size != 0) {
      entry->skip = true;
      messages.append(formatText("Output file '%s' already exists, will skip all related parts%s",
                                 path.c_str(), "\r\n"));
      return entry;
    }
    ::unlink(path.c_str());
  }
  if (openError == 0) {
    entry->output = createNewFile(path, /*readWrite=*/true);
    if (!entry->output.valid()) openError = errno;
  }
  if (openError != 0) {
    entry->skip = true;
    messages.append(formatText(
        "Unable to open destination file '%s' for writing, will skip all related parts (%s)%s",
        path.c_str(), systemErrorText(openError).c_str(), "\r\n"));
  } else {
    // createdName is set only for a file this decoder made. It is the name reported to the
    // observer, and it stays the same when a corrupt file is later renamed.
    entry->createdName = path;
    messages.append(formatText("Creating \"%s\"%s", path.c_str(), "\r\n"));
  }
  entry->ignored = false;
  return entry;
}

void YencDecoder::addPartEntryToFileEntry(YencFileEntry& entry, std::unique_ptr<YencPartEntry> part,
                                          BoundedText& /*messages*/) {
  // Parts are appended in the order their begin lines arrive; messages is not used.
  entry.parts.push_back(std::move(part));
}

int YencDecoder::parseYencPart(std::string_view line, std::int64_t lineNumber, YencPartEntry& part,
                               YencFileEntry& file, BoundedText& messages) {
  line = cutAtNul(line);
  if (!line.starts_with("=ypart ")) {
    messages.append(formatText("'%s' not found, but part line was expected (%s)%s", "=ypart ",
                               getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
    part.failed = true;
    return 0;
  }
  const auto endKey = findKey(line, "end=");
  if (!endKey) {
    messages.append(formatText("'%s' not found in part line (%s)%s",
                               "end=", getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
    part.failed = true;
    return 0;
  }
  const std::int64_t endValue = readDecimal(*endKey);
  const auto beginKey = findKey(line, "begin=");
  if (!beginKey) {
    messages.append(formatText("'%s' not found in part line (%s)%s",
                               "begin=", getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
    part.failed = true;
    return 0;
  }
  const std::int64_t beginValue = readDecimal(*beginKey);
  // Stored 0-based and inclusive before the check, so a failed part still shows its range.
  // Example: begin=1 end=384000 gives 0 and 383999.
  part.begin = beginValue - 1;
  part.end = endValue - 1;
  // Offsets from the wire must stay inside the file the begin line announced.
  if (beginValue < 1 || beginValue > endValue || endValue > file.size) {
    messages.append(formatText("Part range outside of file (%s)%s",
                               getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
    part.failed = true;
    return 0;
  }
  return 1;
}

int YencDecoder::parseYencEnd(std::string_view line, std::int64_t lineNumber, YencPartEntry& part,
                              YencFileEntry& file, BoundedText& messages) {
  line = cutAtNul(line);
  // Each failure sets part.failed and returns 0; success returns 1.
  const auto fail = [&](const std::string& message) {
    messages.append(message);
    part.failed = true;
    return 0;
  };
  const auto sizeKey = findKey(line, "size=");
  if (!sizeKey) {
    return fail(formatText("'%s' not found in end line (%s)%s",
                           "size=", getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
  }
  part.endSize = readDecimal(*sizeKey);
  // written counts the bytes the data lines decoded, so the end line's size must match what the
  // data gave.
  if (part.endSize != part.written) {
    return fail(formatText("Part size mismatch (%s)%s",
                           getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
  }
  // Multi-part files check the part's own CRC; a single-part file checks crc32= against the same
  // running value.
  std::string_view key = "pcrc32=";
  if (file.multi == 0) {
    if (part.endSize != file.size) {
      return fail(formatText("Output file size mismatch (%s)\n",
                             getPosDescr(lineNumber, part, &file).c_str()));
    }
    key = "crc32=";
  } else if (part.endSize != part.end - part.begin + 1) {
    // A part shorter than its range would leave a hole of zeros that the check counts as good.
    return fail(formatText("Part size mismatch (%s)%s",
                           getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
  }
  const auto crcKey = findKey(line, key);
  if (file.multi != 0) {
    // The whole file's CRC, on the last part or on every one, is checked when the file is whole;
    // a part that carries only it is checked through it.
    if (const auto wholeKey = findWordKey(line, "crc32=")) {
      const std::uint32_t whole = readHex(*wholeKey);
      // Every part that names a whole-file CRC must name the same one; the first one sets it.
      if (file.wholeCrc && *file.wholeCrc != whole) {
        return fail(
            formatText("CRC mismatch (%s)\n", getPosDescr(lineNumber, part, &file).c_str()));
      }
      file.wholeCrc = whole;
      if (!crcKey) return 1;
    }
  }
  if (!crcKey) {
    return fail(formatText("'%s' not found in end line (%s)%s", std::string(key).c_str(),
                           getPosDescr(lineNumber, part, &file).c_str(), "\r\n"));
  }
  // part.crc holds the running value; its complement is the CRC the end line names.
  if (readHex(*crcKey) != static_cast<std::uint32_t>(~part.crc)) {
    return fail(formatText("CRC mismatch (%s)\n", getPosDescr(lineNumber, part, &file).c_str()));
  }
  return 1;
}

void YencDecoder::setFileCorrupted(YencFileEntry& entry, BoundedText& messages) {
  // Setting skip first means later parts of this file are refused; each call adds one to
  // corruptFiles_.
  entry.skip = true;
  entry.output.close();
  entry.corrupt = true;
  ++corruptFiles_;
  // Corrupt output never stays under its good name: it is moved to a free ".bogus" name, and
  // deleted when none can be had.
  std::string moved;
  // Without keep_ no move is tried, so the file is deleted.
  if (keep_) moved = moveAside(entry.name, ".bogus");
  // After a delete the entry keeps its name in byName_, so later parts with that name stay
  // skipped.
  if (moved.empty()) {
    ::unlink(entry.name.c_str());
    messages.append(
        formatText("Output file '%s' is corrupted, will be deleted\n", entry.name.c_str()));
    return;
  }
  messages.append(formatText("Output file '%s' is corrupted, saved as '%s'\n", entry.name.c_str(),
                             moved.c_str()));
  // Later begin lines look files up by this name, as they would on disk.
  byName_.erase(entry.name);
  // After the rename the old name has no entry, so a later begin line with it checks the disk
  // again and may create a new file.
  entry.name = cut(moved, kMaxPath);
  byName_.emplace(entry.name, &entry);
}

void YencDecoder::closeTemp() {
  // Drops the temporary file and the count of buffered bytes; the buffer keeps its size for the
  // next part.
  temp_.reset();
  used_ = 0;
  crcDone_ = 0;
}

void YencDecoder::failPendingPart() {
  // In kWaitBegin currentPart_ may still point to a finished part, which must not be marked.
  if (state_ != kWaitBegin && currentPart_ != nullptr) currentPart_->failed = true;
  closeTemp();
  state_ = kWaitBegin;
}

bool YencDecoder::openTemp(std::int64_t lineNumber, BoundedText& messages) {
  // Created in the target directory, or in "." when none is set.
  temp_ = openUnnamedTempFile(targetDir_.empty() ? std::string(".") : targetDir_);
  if (temp_.valid()) return true;
  // errno is read at once, before building the message can change it.
  const int error = errno;
  messages.append(formatText("Cannot open temporary file (%s) (%s)\n",
                             getPosDescr(lineNumber, *currentPart_, currentFile_).c_str(),
                             systemErrorText(error).c_str()));
  // On failure the part is marked failed and the machine goes back to waiting for a begin line;
  // callers see this through state_.
  currentPart_->failed = true;
  closeTemp();
  state_ = kWaitBegin;
  return false;
}

void YencDecoder::updateCrc() {
  // Covers only the bytes since the last update, so two calls in a row add nothing the second
  // time.
  currentPart_->crc = crc32Update(currentPart_->crc, buffer_.data() + crcDone_, used_ - crcDone_);
  crcDone_ = used_;
}

bool YencDecoder::writeToTemp(std::int64_t lineNumber, BoundedText& messages) {
  // The CRC must cover the bytes before the buffer is reused.
  updateCrc();
  const bool ok = writeAll(temp_.get(), buffer_.data(), used_);
  // The counters are reset whether or not the write worked; on failure the buffered bytes are lost
  // and the machine waits for a new begin line.
  used_ = 0;
  crcDone_ = 0;
  if (ok) return true;
  const int error = errno;
  messages.append(formatText("Error writing to temporary file (%s) (%s)\n",
                             getPosDescr(lineNumber, *currentPart_, currentFile_).c_str(),
                             systemErrorText(error).c_str()));
  closeTemp();
  state_ = kWaitBegin;
  return false;
}

// Room for a line's bytes: the buffer grows up to the memory limit, beyond it its contents go
// to the temporary file.
int YencDecoder::makeRoom(std::size_t need, std::int64_t lineNumber, BoundedText& messages) {
  // While no temporary file is open and the part still fits the memory allowance, the buffer grows
  // to the largest of twice its size, the total needed and kTempBufferSize, capped at the
  // allowance. Example: an empty buffer, a 200-byte need and a 1 MiB limit give 131072 bytes.
  if (!temp_.valid() && used_ + need <= memoryPartLimit_ + kYencDecodeSlack) {
    std::size_t size = std::max({buffer_.size() * 2, used_ + need, kTempBufferSize});
    buffer_.resize(std::min(size, memoryPartLimit_ + kYencDecodeSlack));
    return 1;
  }
  // A failed open returns 1 with state_ back at kWaitBegin; dataLine sees the state change and
  // drops the line.
  if (!temp_.valid() && !openTemp(lineNumber, messages)) return 1;
  // Flushing empties the buffer, so from here a buffer of max(need, kTempBufferSize) is enough.
  if (!writeToTemp(lineNumber, messages)) return 0;
  if (buffer_.size() < std::max(need, kTempBufferSize))
    buffer_.resize(std::max(need, kTempBufferSize));
  return 1;
}

int YencDecoder::dataLine(std::string_view line, std::int64_t lineNumber, BoundedText& messages) {
  const std::size_t need = line.size() + kYencDecodeSlack;
  // Room is needed for the slack too, because the vector forms store whole blocks past the line's
  // bytes.
  if (buffer_.size() - used_ < need) {
    const int rc = makeRoom(need, lineNumber, messages);
    // A change of state means the part was abandoned while making room, so the line is not
    // decoded.
    if (rc == 0 || state_ != kData) return rc;
  }
  const std::size_t n = yencDecodeLine(line, buffer_.data() + used_);
  used_ += n;
  currentPart_->written += static_cast<std::int64_t>(n);
  // The checksum follows in chunks while the bytes are still in the cache.
  if (used_ - crcDone_ >= kCrcChunk) updateCrc();
  return 1;
}

std::size_t YencDecoder::decodeDataLines(const TextLines& lines, std::size_t index,
                                         std::int64_t& lineNumber, int& result,
                                         BoundedText& messages) {
  messages.clear();
  result = 1;
  // dataLine() without its per-line calls: the article's lines go straight into the buffer, a
  // checksum chunk's worth at a time, through the loop picked once.
  const YencLinesLoop decode = yencLinesLoop();
  std::size_t i = index;
  std::int64_t written = 0;
  while (i < lines.size() && state_ == kData) {
    const std::size_t from = i;
    // enough is the number of bytes left until a CRC chunk is full, so each call stops near a
    // chunk's end; it is 1 when a chunk or more is already pending, which still lets one line
    // through.
    const std::size_t pending = used_ - crcDone_;
    const YencLinesDecoded done = decode(lines, i, buffer_.data() + used_, buffer_.size() - used_,
                                         pending < kCrcChunk ? kCrcChunk - pending : 1);
    lineNumber += static_cast<std::int64_t>(done.next - i);
    i = done.next;
    used_ += done.bytes;
    written += static_cast<std::int64_t>(done.bytes);
    if (used_ - crcDone_ >= kCrcChunk) updateCrc();
    // When lines were taken, or none are left, the loop goes round again; only a call that took
    // nothing falls through.
    if (i != from || i == lines.size()) continue;
    // Nothing taken: the end line, or a line the buffer has no room for.
    const std::string_view line = lines[i];
    if (line.starts_with("=yend ")) break;
    ++i;
    ++lineNumber;
    // The bytes of the bulk calls so far are settled onto the part first, so the addition after
    // the loop counts only later ones.
    currentPart_->written += std::exchange(written, 0);
    // dataLine makes room by growing the buffer or spilling to the temporary file, then decodes
    // this one line. A failure or an abandoned part ends the loop through result or state_.
    result = dataLine(line, lineNumber, messages);
    if (result == 0) break;
  }
  if (currentPart_ != nullptr) currentPart_->written += written;
  // The first line not taken; it points at the end line when one was reached, for the caller to
  // pass on line by line.
  return i;
}

std::vector<std::uint8_t> YencDecoder::takeBuffer() {
  // The decoder is left with no buffer; the next part grows a new one.
  used_ = 0;
  crcDone_ = 0;
  return std::exchange(buffer_, {});
}

void YencDecoder::adoptBuffer(std::vector<std::uint8_t> buffer) {
  // Only a buffer within this decoder's memory allowance: a larger one would keep parts in
  // memory that belong in the temporary file.
  if (used_ == 0 && buffer_.empty() && buffer.size() <= memoryPartLimit_ + kYencDecodeSlack) {
    buffer_ = std::move(buffer);
  }
}

int YencDecoder::copyPartToOutput(std::int64_t lineNumber, BoundedText& messages) {
  YencFileEntry& file = *currentFile_;
  YencPartEntry& part = *currentPart_;
  // No open output, as after the file was closed as corrupt, or a negative start is reported as a
  // bad descriptor and marks the file corrupt; the call still returns 1.
  if (!file.output.valid() || part.begin < 0) {
    messages.append(formatText("File %s: Cannot seek to destination position (%s)\n",
                               part.inputName.c_str(), systemErrorText(EBADF).c_str()));
    setFileCorrupted(file, messages);
    return 1;
  }
  // Write errors mark the file corrupt and return 0.
  const auto writeFailed = [&] {
    const int error = errno;
    messages.append(
        formatText("Write error on %s (%s)\n", file.name.c_str(), systemErrorText(error).c_str()));
    setFileCorrupted(file, messages);
    return 0;
  };
  const auto written = [&](const void* data, std::size_t size, std::int64_t offset) {
    // The observer sees each written range under the name the file was created with.
    if (observer_ != nullptr) {
      observer_->outputWritten(file.createdName, static_cast<std::uint64_t>(offset), data, size);
    }
  };
  if (!temp_.valid()) {
    // With no temporary file, the whole part is in the buffer and goes out in one positioned write
    // at its start offset.
    if (!pwriteAll(file.output.get(), buffer_.data(), used_, part.begin)) return writeFailed();
    written(buffer_.data(), used_, part.begin);
    return 1;
  }
  // The buffer serves as scratch for the read-back; endLine has already flushed its bytes to the
  // temporary file.
  if (buffer_.size() < kTempBufferSize) buffer_.resize(kTempBufferSize);
  std::int64_t done = 0;
  for (;;) {
    // Reads the temporary file from its start in buffer-sized pieces; the piece at done lands at
    // part.begin + done.
    const ssize_t got = ::pread(temp_.get(), buffer_.data(), buffer_.size(), done);
    if (got < 0) {
      // An interrupted read is retried.
      if (errno == EINTR) continue;
      const int error = errno;
      messages.append(formatText("Error reading from temp file (%s) (%s)\n",
                                 getPosDescr(lineNumber, part, &file).c_str(),
                                 systemErrorText(error).c_str()));
      setFileCorrupted(file, messages);
      return 0;
    }
    if (got == 0) return 1;
    if (!pwriteAll(file.output.get(), buffer_.data(), static_cast<std::size_t>(got),
                   part.begin + done)) {
      return writeFailed();
    }
    written(buffer_.data(), static_cast<std::size_t>(got), part.begin + done);
    done += got;
  }
}

int YencDecoder::endLine(std::string_view line, std::int64_t lineNumber, BoundedText& messages) {
  // Brings the CRC up to the last byte before any check.
  updateCrc();
  // With a temporary file the remaining bytes go there too, so the copy finds the whole part in
  // one place.
  if (temp_.valid() && used_ > 0 && !writeToTemp(lineNumber, messages)) return 0;
  // Set before parsing, so every path out of here leaves the machine waiting for a begin line.
  state_ = kWaitBegin;
  if (!parseYencEnd(line, lineNumber, *currentPart_, *currentFile_, messages)) {
    closeTemp();
    // A failed end check loses only this part; processing goes on with a return of 1.
    return 1;
  }
  const int result = copyPartToOutput(lineNumber, messages);
  closeTemp();
  return result;
}

int YencDecoder::yDec_process_Ydecode_line(std::string_view line, std::string_view inputName,
                                           std::int64_t lineNumber, BoundedText& messages) {
  // The loop lets a state hand the same line to the next state: the begin line passes from
  // kWaitBegin to kBegin and, for a single-part file, on to kOpenTemp, and the end line passes
  // from kData to kEnd. The result is 0 only when memory runs out or reading or writing a
  // temporary or output file fails. Anything else, ignored lines included, gives 1.
  messages.clear();
  for (;;) {
    switch (state_) {
      case kWaitBegin:
        // Lines before a begin line are ignored.
        if (!line.starts_with("=ybegin ")) return 1;
        state_ = kBegin;
        break;

      case kBegin: {
        std::unique_ptr<YencPartEntry> part = newPartEntry(inputName, lineNumber, messages);
        if (!part) return 0;
        // The raw pointer is taken before parseYencBegin moves ownership to the file entry.
        YencPartEntry* raw = part.get();
        YencFileEntry* entry = parseYencBegin(line, lineNumber, part, messages);
        if (entry == nullptr) {
          state_ = kWaitBegin;
          return 1;
        }
        currentPart_ = raw;
        currentFile_ = entry;
        if (entry->multi == 1) {
          state_ = kWaitPart;
          return 1;
        }
        // A single-part file's part ends at the file's last byte, from the begin line's size.
        raw->end = entry->size - 1;
        // A negative size would give a negative range.
        if (entry->size < 0) {
          messages.append(formatText("Part range outside of file (%s)%s",
                                     getPosDescr(lineNumber, *raw, entry).c_str(), "\r\n"));
          raw->failed = true;
          state_ = kWaitBegin;
          return 1;
        }
        state_ = kOpenTemp;
        break;
      }

      case kWaitPart:
        if (!parseYencPart(line, lineNumber, *currentPart_, *currentFile_, messages) ||
            currentPart_->failed || currentFile_->skip) {
          state_ = kWaitBegin;
          return 1;
        }
        state_ = kOpenTemp;
        break;

      case kOpenTemp:
        // Leftovers of an earlier, abandoned part are dropped first.
        closeTemp();
        // Without a memory allowance the temporary file is opened at once.
        if (memoryPartLimit_ == 0 && !openTemp(lineNumber, messages)) return 1;
        if (memoryPartLimit_ != 0) {
          // Room for the part as announced, so the buffer is not grown and copied line by line.
          const auto announced =
              static_cast<std::uint64_t>(currentPart_->end - currentPart_->begin + 1);
          // Example: a 384000-byte part with a 1 MiB allowance asks for 384064 bytes; a larger
          // part is capped at the allowance plus slack and spills later.
          const std::size_t want =
              static_cast<std::size_t>(std::min<std::uint64_t>(announced, memoryPartLimit_)) +
              kYencDecodeSlack;
          if (buffer_.size() < want) buffer_.resize(want);
        }
        state_ = kData;
        // Returns here, since the begin or part line carries no data.
        return 1;

      case kData:
        if (!line.starts_with("=yend ")) return dataLine(line, lineNumber, messages);
        state_ = kEnd;
        break;

      case kEnd:
        return endLine(line, lineNumber, messages);

      default:
        // An unknown state starts over at waiting for a begin line.
        state_ = kWaitBegin;
        return 1;
    }
  }
}

}  // namespace qel
