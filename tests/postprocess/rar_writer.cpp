#include "postprocess/rar_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace qel::test {

namespace {

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void vint(std::string& out, std::uint64_t v) {
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (v != 0);
}

// One piece of an item placed in a volume.
struct Piece {
  const RarItem* item;
  std::size_t offset, size;
  bool split_before, split_after;
};

// ---- RAR4 ----
std::string rar4_block(unsigned type, unsigned flags, const std::string& body) {
  std::string head;
  head += static_cast<char>(type);
  put16(head, flags);
  put16(head, static_cast<unsigned>(7 + body.size()));
  head += body;
  std::string out;
  put16(out, crc_of(head) & 0xffff);
  return out + head;
}

std::string rar4_volume(const std::vector<Piece>& pieces, const RarLayout& layout, bool first,
                        bool last, bool multi) {
  std::string out("Rar!\x1a\x07\x00", 7);
  unsigned main_flags = 0;
  if (multi) main_flags |= 0x0001 | (first ? 0x0100 : 0);
  if (multi && layout.new_numbering) main_flags |= 0x0010;
  if (layout.solid) main_flags |= 0x0008;
  if (layout.encrypted_headers) main_flags |= 0x0080;
  out += rar4_block(0x73, main_flags, std::string(6, '\0'));
  for (const Piece& p : pieces) {
    const RarItem& item = *p.item;
    const std::string data = item.data.substr(p.offset, p.size);
    unsigned flags = 0x8000;
    if (p.split_before) flags |= 0x01;
    if (p.split_after) flags |= 0x02;
    if (item.encrypted) flags |= 0x04;
    // The solid flag on a stored file would ask libarchive for a window it has not got.
    std::uint32_t mode = 0100644;
    if (item.type == RarItem::Type::directory) {
      flags |= 0xe0;
      mode = 040755;
    } else if (item.type == RarItem::Type::symlink) {
      mode = 0120777;
    }
    std::string body;
    put32(body, static_cast<std::uint32_t>(data.size()));
    put32(body, static_cast<std::uint32_t>(item.data.size()));
    body += '\x03';  // written on Unix: the attributes are a mode
    // A piece before the last carries the CRC of its own bytes, the last one the file's.
    put32(body, p.split_after ? crc_of(data) : crc_of(item.data));
    put32(body, (40u << 25) | (1u << 21) | (1u << 16));  // 2020-01-01 as a DOS time
    body += '\x14';                                      // version 2.0 to unpack
    body += '\x30';                                      // stored
    put16(body, static_cast<unsigned>(item.name.size()));
    put32(body, mode);
    body += item.name;
    out += rar4_block(0x74, flags, body);
    out += data;
  }
  out += rar4_block(0x7b, last ? 0 : 0x0001, "");
  return out;
}

// ---- RAR5 ----
std::string rar5_block(const std::string& header) {
  std::string sized;
  vint(sized, header.size());
  sized += header;
  std::string out;
  put32(out, crc_of(sized));
  return out + sized;
}

std::string rar5_volume(const std::vector<Piece>& pieces, const RarLayout& layout,
                        std::size_t number, bool last, bool multi) {
  std::string out("Rar!\x1a\x07\x01\x00", 8);
  if (layout.encrypted_headers) {
    std::string enc;
    vint(enc, 4);  // archive encryption header
    vint(enc, 0);
    vint(enc, 0);  // AES-256
    vint(enc, 0);
    enc += '\x0f';
    enc += std::string(16, 's');
    out += rar5_block(enc);
    return out;
  }
  std::string main;
  vint(main, 1);
  vint(main, 0);
  std::uint64_t archive_flags = 0;
  if (multi) archive_flags |= 0x0001 | (number > 0 ? 0x0002 : 0);
  if (layout.solid) archive_flags |= 0x0004;
  vint(main, archive_flags);
  if (multi && number > 0) vint(main, number);
  out += rar5_block(main);
  for (const Piece& p : pieces) {
    const RarItem& item = *p.item;
    const std::string data = item.data.substr(p.offset, p.size);
    std::string extra;
    if (item.encrypted) {
      std::string record;
      vint(record, 0x01);  // file encryption record
      vint(record, 0);     // AES-256
      vint(record, 0);     // flags
      record += '\x0f';
      record += std::string(16, 's');  // salt
      record += std::string(16, 'i');  // IV
      vint(extra, record.size());
      extra += record;
    }
    if (item.type == RarItem::Type::symlink) {
      std::string record;
      vint(record, 0x05);    // file system redirection
      vint(record, 0x0001);  // Unix symlink
      vint(record, 0);
      vint(record, item.data.size());
      record += item.data;
      vint(extra, record.size());
      extra += record;
    }
    const bool has_data = item.type == RarItem::Type::file;
    std::string h;
    vint(h, 2);
    // A data size is always given, 0 for directories and links.
    std::uint64_t hflags = (extra.empty() ? 0 : 0x0001) | 0x0002;
    if (p.split_before) hflags |= 0x0008;
    if (p.split_after) hflags |= 0x0010;
    vint(h, hflags);
    if (!extra.empty()) vint(h, extra.size());
    vint(h, data.size());
    const bool dir = item.type == RarItem::Type::directory;
    vint(h, (dir ? 0x0001 : 0) | 0x0004);  // directory; CRC32 present
    vint(h, has_data ? item.data.size() : 0);
    vint(h, dir ? 040755 : item.type == RarItem::Type::symlink ? 0120777 : 0100644);
    // As in RAR4: a piece before the last carries the CRC of its own bytes.
    put32(h, !has_data ? 0 : p.split_after ? crc_of(data) : crc_of(item.data));
    vint(h, 0);  // version 0, stored; no solid flag, which needs a compressed window
    vint(h, 1);  // Unix
    vint(h, item.name.size());
    h += item.name;
    h += extra;
    out += rar5_block(h);
    out += data;
  }
  std::string end;
  vint(end, 5);
  vint(end, 0);
  vint(end, last ? 0 : 0x0001);
  out += rar5_block(end);
  return out;
}

}  // namespace

std::vector<std::string> make_rar(const std::vector<RarItem>& items, const RarLayout& layout) {
  // Deal the items' bytes out over volumes of volume_data bytes each.
  std::vector<std::vector<Piece>> volumes(1);
  std::size_t room = layout.volume_data == 0 ? SIZE_MAX : layout.volume_data;
  for (const RarItem& item : items) {
    // RAR4 keeps a link's target as its data, RAR5 in the header.
    const bool data_item = item.type == RarItem::Type::file ||
                           (item.type == RarItem::Type::symlink && layout.version == 4);
    const std::size_t size = data_item ? item.data.size() : 0;
    std::size_t offset = 0;
    do {
      if (room == 0) {
        volumes.emplace_back();
        room = layout.volume_data;
      }
      const std::size_t take = std::min(room, size - offset);
      volumes.back().push_back(Piece{&item, offset, take, offset > 0, offset + take < size});
      offset += take;
      room -= take;
    } while (offset < size);
  }
  const bool multi = layout.volume_data != 0;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const bool last = i + 1 == volumes.size();
    out.push_back(layout.version == 4 ? rar4_volume(volumes[i], layout, i == 0, last, multi)
                                      : rar5_volume(volumes[i], layout, i, last, multi));
  }
  return out;
}

}  // namespace qel::test
