#include "app/status_window_mirror.h"

namespace qel {

namespace {

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at the start of s, 0 when there is none.
std::size_t sequence_length(std::string_view s, char32_t& code) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(b(i))) return 0;
    code = (code << 6) | (b(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

QString shown_text(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c != '\r') text += QChar(c);
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = sequence_length(bytes.substr(i), code);
    if (length == 0) {
      text += QChar(QChar::ReplacementCharacter);
      ++i;
    } else {
      text += QString::fromUcs4(&code, 1);
      i += length;
    }
  }
  return text;
}

QString StatusWindowMirror::append(std::string_view bytes) {
  Piece piece{std::string(bytes), 0, 0};
  QString text = shown_text(bytes);
  piece.shown = static_cast<int>(text.size());
  pieces_.push_back(std::move(piece));
  return text;
}

int StatusWindowMirror::remove_front(std::size_t count) {
  int removed = 0;
  while (count > 0 && !pieces_.empty()) {
    Piece& front = pieces_.front();
    const std::size_t left = front.bytes.size() - front.cut;
    if (count >= left) {
      count -= left;
      removed += front.shown;
      pieces_.pop_front();
      continue;
    }
    front.cut += count;
    count = 0;
    // A cut inside a character hides the rest of that character too, so what is shown starts
    // where a character starts and is the tail of what was shown. The bytes stay counted.
    std::size_t start = front.cut;
    while (start < front.bytes.size() &&
           continuation(static_cast<unsigned char>(front.bytes[start]))) {
      ++start;
    }
    const int shown =
        static_cast<int>(shown_text(std::string_view(front.bytes).substr(start)).size());
    removed += front.shown - shown;
    front.shown = shown;
  }
  return removed;
}

int StatusWindowMirror::shown_size() const {
  int size = 0;
  for (const Piece& piece : pieces_) size += piece.shown;
  return size;
}

}  // namespace qel
