#include "decode/yenc_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decode/range_list.h"
#include "platform/message_format.h"

namespace qel {
namespace {

long long asSigned(std::uint64_t v) {
  return static_cast<long long>(v);
}

// Marks the bytes of one good part.
void markPart(RangeList& list, const YencPartEntry& part, BoundedText& text) {
  if (part.end < part.begin) return;  // an empty part covers nothing
  const auto begin = static_cast<std::uint64_t>(part.begin);
  const auto end = static_cast<std::uint64_t>(part.end);
  const bool beginMissing = list.rangeListFindEntry(begin, text).status == 1;
  const bool endMissing = list.rangeListFindEntry(end, text).status == 1;
  if (beginMissing) list.rangeListSplitLeft(begin, text);
  if (endMissing) list.rangeListSplitRight(end, text);
  list.setStatusAt(begin, 0);
  list.setStatusAt(end, 0);
  list.rangeListJoinRange(begin, end, text);
}

// The whole file's CRC-32: the good parts' CRCs combined when they tile the file exactly,
// else read back from the disk. nullopt when the file cannot be read.
std::optional<std::uint32_t> wholeFileCrc(const YencFileEntry& entry) {
  std::vector<const YencPartEntry*> good;
  for (const auto& part : entry.parts) {
    if (!part->failed) good.push_back(part.get());
  }
  std::sort(good.begin(), good.end(),
            [](const YencPartEntry* a, const YencPartEntry* b) { return a->begin < b->begin; });
  bool tiled = !good.empty() && good.front()->begin == 0 && good.back()->end == entry.size - 1;
  for (std::size_t i = 1; tiled && i < good.size(); ++i) {
    tiled = good[i]->begin == good[i - 1]->end + 1;
  }
  if (tiled) {
    uLong crc = ~good.front()->crc;
    for (std::size_t i = 1; i < good.size(); ++i) {
      crc = crc32_combine64(crc, ~good[i]->crc, good[i]->end - good[i]->begin + 1);
    }
    return static_cast<std::uint32_t>(crc);
  }
  FileHandle file(::open(entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  std::vector<char> buffer(std::size_t(1) << 20);
  std::uint32_t crc = kCrc32Start;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    crc = crc32Update(crc, buffer.data(), static_cast<std::size_t>(got));
  }
  return ~crc;
}

}  // namespace

int verifyYencOutput(YencDecoder& decoder, BoundedText& text) {
  text.clear();
  for (auto& owned : decoder.files()) {
    YencFileEntry& entry = *owned;
    if (entry.skip) continue;
    entry.output.close();

    std::int64_t sizeOnDisk = 0;
    struct stat st;
    if (::lstat(entry.name.c_str(), &st) != 0) {
      text.append(formatText("Output file '%s' disappeared%s", entry.name.c_str(), "\r\n"));
    } else {
      sizeOnDisk = st.st_size;
    }

    std::unique_ptr<RangeList> list;
    try {
      list = std::make_unique<RangeList>();
    } catch (const std::bad_alloc&) {
      text.append(formatText("Out of memory checking files%s\r\n", ""));
      return -1;
    }
    for (const auto& part : entry.parts) {
      if (!part->failed) markPart(*list, *part, text);
    }

    bool corrupt = false;
    if (entry.size != 0) {
      // Up to the range that holds the last expected byte; the tail beyond is not news.
      const auto lastByte = static_cast<std::uint64_t>(entry.size - 1);
      list->forEach([&](const ByteRange& r) {
        if (r.status == 1) {
          corrupt = true;
          text.append(formatText("Corrupted byte range in file '%s': %lld - %lld%s",
                                 entry.name.c_str(), asSigned(r.first), asSigned(r.last), "\r\n"));
        }
        return !(r.first <= lastByte && lastByte <= r.last);
      });
    }
    if (sizeOnDisk != entry.size) {
      corrupt = true;
      text.append(formatText("Output file '%s' too short, is %lld Bytes (%lld Bytes expected)%s",
                             entry.name.c_str(), static_cast<long long>(sizeOnDisk),
                             static_cast<long long>(entry.size), "\r\n"));
    }
    if (!corrupt && entry.multi == 1 && entry.wholeCrc) {
      const std::optional<std::uint32_t> crc = wholeFileCrc(entry);
      if (!crc) {
        corrupt = true;
        text.append(formatText("Output file '%s' cannot be read back for its CRC check%s",
                               entry.name.c_str(), "\r\n"));
      } else if (crc != entry.wholeCrc) {
        corrupt = true;
        text.append(formatText("CRC mismatch in file '%s' (crc32=%08x expected)%s",
                               entry.name.c_str(), static_cast<unsigned>(*entry.wholeCrc), "\r\n"));
      }
    }
    if (corrupt) decoder.setFileCorrupted(entry, text);
  }
  return text.empty() ? 0 : 1;
}

void reportYencOutput(const YencDecoder& decoder, BoundedText& text) {
  text.clear();
  const auto put = [&](std::string line) { text.append(line); };
  long long totalParts = 0, totalOk = 0, totalBad = 0, files = 0, filesOk = 0, filesBad = 0;
  for (const auto& owned : decoder.files()) {
    const YencFileEntry& entry = *owned;
    ++files;
    if (entry.skip) {
      ++filesBad;
    } else {
      ++filesOk;
    }
    put(formatText("----%s", "\r\n"));
    put(formatText("Output file:     '%s'%s", entry.name.c_str(), "\r\n"));
    const char* status = entry.ignored ? "Ignored" : entry.skip ? "Corrupted" : "OK";
    put(formatText("  status:        %s%s", status, "\r\n"));
    if (entry.ignored) continue;
    put(formatText("  expected size: %lld%s", static_cast<long long>(entry.size), "\r\n"));
    put(formatText("  message type:  %s%s", entry.multi == 0 ? "Single part" : "Multi part",
                   "\r\n"));
    put(formatText("  processed parts:%s", "\r\n"));
    long long ok = 0, bad = 0;
    for (const auto& part : entry.parts) {
      if (part->failed) {
        ++bad;
      } else {
        ++ok;
      }
      put(formatText("    From input file '%s':,%s", part->inputName.c_str(), "\r\n"));
      put(formatText("      part number: %lld, status: %s,%s", static_cast<long long>(part->number),
                     part->failed ? "Corrupted" : "OK", "\r\n"));
      put(formatText("      start line: %lld, start: %lld, end: %lld,%s",
                     static_cast<long long>(part->startLine), static_cast<long long>(part->begin),
                     static_cast<long long>(part->end), "\r\n"));
      put(formatText("      size expected: %lld, size written: %lld%s",
                     static_cast<long long>(part->endSize), static_cast<long long>(part->written),
                     "\r\n"));
    }
    put(formatText("  parts:           %lld%s", ok + bad, "\r\n"));
    put(formatText("  parts ok:        %lld%s", ok, "\r\n"));
    put(formatText("  parts corrupted: %lld%s", bad, "\r\n"));
    totalParts += ok + bad;
    totalOk += ok;
    totalBad += bad;
  }
  put(formatText("====%s", "\r\n"));
  put(formatText("Total parts:                  %lld%s", totalParts, "\r\n"));
  put(formatText("Total parts ok:               %lld%s", totalOk, "\r\n"));
  put(formatText("Total parts corrupted:        %lld%s", totalBad, "\r\n"));
  put(formatText("Total output files:           %lld%s", files, "\r\n"));
  put(formatText("Total output files ok:        %lld%s", filesOk, "\r\n"));
  put(formatText("Total output files corrupted: %lld%s", filesBad, "\r\n"));
}

}  // namespace qel
