// Finds and checks the packets of one .par2 file. A .par2 from outside can say anything, so
// every length is checked against the bytes that are there before use, every packet's MD5
// is checked before its body is believed, and after a bad packet the reader looks for the
// next packet start instead of trusting the bad length.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "decode/file_io.h"
#include "par2/md5.h"

namespace qel {

// Random access to the bytes of one .par2 file.
class Par2ByteSource {
 public:
  virtual ~Par2ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly size bytes at offset (offset + size <= size()); false on a read error.
  virtual bool read(std::uint64_t offset, void* out, std::size_t size) = 0;
};

class MemoryByteSource final : public Par2ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, void* out, std::size_t size) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file, opened without following a symbolic link; its size is taken once at open.
class FileByteSource final : public Par2ByteSource {
 public:
  // 0, or -1 with errno set.
  int open(const std::string& path);
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t size) override;

 private:
  FileHandle file_;
  std::uint64_t size_ = 0;
};

enum class Par2PacketType { Main, FileDesc, Ifsc, RecoverySlice, Creator, Unknown };

struct Par2Packet {
  Par2PacketType type = Par2PacketType::Unknown;
  Md5Digest set_id{};
  std::uint64_t offset = 0;  // of the magic in its file
  std::uint64_t length = 0;  // of the whole packet, header included
  // The body. For a recovery slice only its first four bytes (the exponent) are read.
  std::span<const std::uint8_t> body;
  // A recovery slice's data bytes (the body after the exponent); 0 for other types.
  std::uint64_t slice_data_size = 0;
};

struct Par2ScanOptions {
  // Hash the data of recovery slices too (reads the whole file); off, only their headers
  // are read and their MD5 is not checked.
  bool check_recovery_data = true;
  // Bodies of the other types larger than this are not held in memory: they are skipped.
  std::uint64_t max_body = std::uint64_t{64} << 20;
  std::function<bool()> cancelled;
};

struct Par2ScanStats {
  std::uint64_t packets = 0;        // good packets handed on
  std::uint64_t bad_packets = 0;    // bad length, cut short, or MD5 mismatch
  std::uint64_t oversized = 0;      // good but larger than max_body
  std::uint64_t skipped_bytes = 0;  // bytes that belong to no good packet
  bool read_error = false;
  bool cancelled = false;
};

using Par2PacketVisitor = std::function<void(const Par2Packet&)>;

// Hands every good packet of the source to visit, in file order.
void scan_par2_packets(Par2ByteSource& source, const Par2ScanOptions& options,
                       const Par2PacketVisitor& visit, Par2ScanStats& stats);

}  // namespace qel
