#include "cache/byte_counts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cache/header_cache.h"
#include "decode/crc32.h"

namespace qel {

namespace {

// Entries are written and read in blocks of this many.
constexpr std::size_t kBlockEntries = 4096;

void put_u32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

}  // namespace

std::string byte_count_file_name(std::string_view cache_file) {
  const std::size_t slash = cache_file.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = cache_file.substr(name_at);
  if (!name.starts_with(kCacheFilePrefix)) return {};
  std::string companion(cache_file.substr(0, name_at));
  companion += kByteCountPrefix;
  companion += name.substr(kCacheFilePrefix.size());
  return companion;
}

std::uint32_t message_id_hash(std::string_view message_id) {
  const auto load = [](const char* at, std::size_t size) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
      word |= std::uint64_t(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return word;
  };
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ message_id.size();
  std::size_t i = 0;
  for (; i + 8 <= message_id.size(); i += 8) {
    std::uint64_t word;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, message_id.data() + i, 8);
    } else {
      word = load(message_id.data() + i, 8);
    }
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 29;
  }
  hash = (hash ^ load(message_id.data() + i, message_id.size() - i)) * 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 32;
  return static_cast<std::uint32_t>(hash);
}

bool ByteCountWriter::begin() {
  block_.reserve(kBlockEntries * kByteCountEntrySize);
  crc_ = kCrc32Start;
  count_ = 0;
  const char room[kByteCountHeaderSize] = {};
  ok_ = std::fwrite(room, 1, sizeof room, file_) == sizeof room;
  return ok_;
}

bool ByteCountWriter::flush() {
  if (block_.empty()) return ok_;
  crc_ = crc32Update(crc_, block_.data(), block_.size());
  if (ok_ && std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size()) ok_ = false;
  block_.clear();
  return ok_;
}

bool ByteCountWriter::add(std::int32_t article_number, std::uint32_t bytes,
                          std::string_view message_id) {
  char entry[kByteCountEntrySize];
  put_u32(entry, static_cast<std::uint32_t>(article_number));
  put_u32(entry + 4, bytes);
  put_u32(entry + 8, message_id_hash(message_id));
  block_.append(entry, sizeof entry);
  ++count_;
  if (block_.size() >= kBlockEntries * kByteCountEntrySize) return flush();
  return ok_;
}

bool ByteCountWriter::finish() {
  if (!flush()) return false;
  char trailer[kByteCountTrailerSize];
  put_u32(trailer, crc_ ^ kCrc32Start);
  if (std::fwrite(trailer, 1, sizeof trailer, file_) != sizeof trailer) return ok_ = false;
  char header[kByteCountHeaderSize];
  std::memcpy(header, kByteCountMagic.data(), kByteCountMagic.size());
  put_u32(header + 8, kByteCountVersion);
  put_u32(header + 12, count_);
  if (std::fseek(file_, 0, SEEK_SET) != 0 ||
      std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
    return ok_ = false;
  }
  return ok_;
}

bool ByteCountReader::begin() {
  char header[kByteCountHeaderSize];
  const std::size_t got = std::fread(header, 1, sizeof header, file_);
  if (got < kByteCountMagic.size() ||
      std::memcmp(header, kByteCountMagic.data(), kByteCountMagic.size()) != 0) {
    problem_ = "not a byte count file";
    return false;
  }
  if (got < sizeof header) {
    problem_ = "cut short";
    return false;
  }
  const std::uint32_t version = get_u32(header + 8);
  if (version != kByteCountVersion) {
    problem_ = "version " + std::to_string(version) + " not known";
    return false;
  }
  left_ = get_u32(header + 12);
  crc_ = kCrc32Start;
  return true;
}

bool ByteCountReader::fill() {
  const std::size_t want = std::min<std::size_t>(left_, kBlockEntries) * kByteCountEntrySize;
  block_.resize(want);
  at_ = 0;
  if (std::fread(block_.data(), 1, want, file_) != want) {
    problem_ = "cut short";
    return false;
  }
  crc_ = crc32Update(crc_, block_.data(), want);
  left_ -= static_cast<std::uint32_t>(want / kByteCountEntrySize);
  return true;
}

bool ByteCountReader::next(ByteCount& out) {
  if (!problem_.empty()) return false;
  if (at_ >= block_.size()) {
    if (left_ == 0 || !fill()) return false;
  }
  const char* entry = block_.data() + at_;
  at_ += kByteCountEntrySize;
  out.article_number = static_cast<std::int32_t>(get_u32(entry));
  out.bytes = get_u32(entry + 4);
  out.id_hash = get_u32(entry + 8);
  if (out.article_number <= previous_ || out.bytes == 0) {
    problem_ = "damaged";
    return false;
  }
  previous_ = out.article_number;
  return true;
}

bool ByteCountReader::finish() {
  if (!problem_.empty()) return false;
  ByteCount rest;
  while (next(rest)) {
  }
  if (!problem_.empty()) return false;
  char trailer[kByteCountTrailerSize + 1];
  const std::size_t tail = std::fread(trailer, 1, sizeof trailer, file_);
  if (tail < kByteCountTrailerSize) {
    problem_ = "cut short";
  } else if (tail > kByteCountTrailerSize) {
    problem_ = "longer than its count";
  } else if (get_u32(trailer) != (crc_ ^ kCrc32Start)) {
    problem_ = "damaged";
  }
  return problem_.empty();
}

std::string read_byte_counts(std::FILE* file,
                             const std::function<bool(const ByteCount&)>& on_entry) {
  ByteCountReader reader(file);
  if (!reader.begin()) return reader.problem();
  ByteCount entry;
  while (reader.next(entry)) {
    if (!on_entry(entry)) reader.refuse("not written with this cache file");
  }
  reader.finish();
  return reader.problem();
}

ByteCountMerge::ByteCountMerge(const std::string& companion_path) {
  if (companion_path.empty()) return;
  const int fd = ::open(companion_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;  // a cache written without sizes
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    ::close(fd);
    return;
  }
  reader_.emplace(file_.get());
  have_ = reader_->begin() && reader_->next(entry_);
}

void ByteCountMerge::refuse() {
  reader_->refuse("not written with this cache file");
  have_ = false;
}

std::uint32_t ByteCountMerge::size_of(std::int32_t article_number, std::string_view message_id) {
  if (!have_) return 0;
  if (entry_.article_number < article_number) {
    refuse();
    return 0;
  }
  if (entry_.article_number > article_number) return 0;
  if (message_id_hash(message_id) != entry_.id_hash) {
    refuse();
    return 0;
  }
  const std::uint32_t bytes = entry_.bytes;
  have_ = reader_->next(entry_);
  return bytes;
}

std::string ByteCountMerge::finish() {
  if (!reader_) return {};
  if (have_) {
    refuse();  // sizes of records the cache file does not have
  } else {
    reader_->finish();
  }
  return reader_->problem();
}

ByteCountSave::~ByteCountSave() {
  file_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

int ByteCountSave::start(const std::string& companion_path) {
  path_ = companion_path;
  if (path_.empty()) return 0;
  const std::filesystem::path target(path_);
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return error_ = errno;
  temp_ = std::move(temp);
  file_.reset(::fdopen(fd, "wb"));
  if (!file_) {
    error_ = errno;
    ::close(fd);
    return error_;
  }
  writer_.emplace(file_.get());
  if (!writer_->begin()) error_ = errno != 0 ? errno : EIO;
  return error_;
}

void ByteCountSave::add(std::int32_t article_number, std::uint32_t bytes,
                        std::string_view message_id) {
  if (!writer_ || error_ != 0) return;
  errno = 0;
  if (!writer_->add(article_number, bytes, message_id)) error_ = errno != 0 ? errno : EIO;
}

int ByteCountSave::commit() {
  if (path_.empty()) return 0;
  const bool any = writer_ && writer_->count() > 0;
  if (any && error_ == 0) {
    errno = 0;
    if (!writer_->finish() || std::ferror(file_.get()) != 0) error_ = errno != 0 ? errno : EIO;
  }
  if (file_) {
    errno = 0;
    if (std::fclose(file_.release()) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  if (any && error_ == 0) {
    if (std::rename(temp_.c_str(), path_.c_str()) == 0) {
      temp_.clear();
      return 0;
    }
    error_ = errno;
  }
  // The old companion belongs to the old cache file's records: it goes.
  ::unlink(path_.c_str());
  return error_;
}

}  // namespace qel
