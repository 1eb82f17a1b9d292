/*
 * Turns the base64 body of a MIME attachment into a file. The first data line while active opens
 * the output, named from filename or else name, with any directory part removed and control
 * characters replaced; nothing may exist under that name yet. Each line is decoded straight into
 * space reserved in the state's BufferedWriter. Whole groups of four alphabet characters take a
 * fast path; other characters go through the four-character pending buffer, which also carries a
 * group split across lines. A pad ends the data by clearing active, and a write error closes the
 * file and stops the attachment.
 */
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/message_format.h"
#include "decode/mime.h"
#include "decode/yenc_keywords.h"

namespace qel {
namespace {

// Both markers have a bit in 0xC0 set, unlike the data values 0 to 63, which the fast path's test
// needs.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = 64;

constexpr std::array<std::uint8_t, 256> makeAlphabet() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each alphabet character maps to its index, 0 to 63.
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(chars[i])] = i;
  t['='] = kPad;
  return t;
}

constexpr std::array<std::uint8_t, 256> kAlphabet = makeAlphabet();

inline std::uint8_t valueOf(char c) {
  return kAlphabet[static_cast<unsigned char>(c)];
}

// The part of a name after its last backslash or slash, whichever comes later, so that no
// separator of either kind is left in it.
std::string baseName(const std::string& name) {
  // "dir\sub/x.bin" gives "x.bin".
  const std::size_t sep = name.find_last_of("\\/");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

bool startFile(MimeState& state, std::string& message) {
  // filename is used over name when both were given.
  const bool fromFilename = !state.filename.empty();
  if (!fromFilename && state.name.empty()) {
    message = "No filename found in mime headers)";
    state.active = false;
    return false;
  }
  std::string name = baseName(fromFilename ? state.filename : state.name);
  for (char& c : name) {
    if (isControlChar(c)) c = '_';
  }
  if (isRefusedName(name)) {
    message = formatText("Cannot open %s (%s)", name.c_str(), systemErrorText(EINVAL).c_str());
    state.active = false;
    return false;
  }
  // Checking first gives a clearer message; createNewFile still refuses a name that appears in
  // between.
  if (pathExists(name)) {
    message = formatText("File %s already exists", name.c_str());
    state.active = false;
    return false;
  }
  FileHandle file = createNewFile(name);
  if (!file.valid()) {
    message = formatText("Cannot open %s (%s)", name.c_str(), systemErrorText(errno).c_str());
    state.active = false;
    return false;
  }
  // nameSource records which parameter named the file, so the header reader can tell whether a new
  // value should close it.
  state.output.open(std::move(file));
  state.outputName = name;
  state.nameSource = fromFilename ? MimeNameSource::Filename : MimeNameSource::Name;
  message = formatText("Creating(m) %s", name.c_str());
  return true;
}

// Decodes the four pending characters; false when the padded end of the data was reached.
bool decodePending(MimeState& state, std::uint8_t* out, std::size_t& written) {
  const std::uint8_t a = valueOf(state.pending[0]), b = valueOf(state.pending[1]),
                     c = valueOf(state.pending[2]), d = valueOf(state.pending[3]);
  // The pending buffer is emptied before any early return.
  state.pendingCount = 0;
  // A pad in either of the first two places gives no byte.
  if (a == kPad || b == kPad) return true;
  out[written++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  // "QQ==": a and b are 16, so the one byte is (16<<2)|(16>>4) = 65, and the pad in c ends the
  // data.
  if (c == kPad) return false;
  out[written++] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
  if (d == kPad) return false;
  out[written++] = static_cast<std::uint8_t>((c << 6) | d);
  return true;
}

}  // namespace

std::unique_ptr<MimeState> mimeCreate() {
  return std::make_unique<MimeState>();
}

void mimeDestroy(std::unique_ptr<MimeState>& state, std::string* messages) {
  if (!state) return;
  // A writer that was never opened closes with 0, so only a real failure is reported.
  const int error = state->output.close();
  if (error != 0 && messages != nullptr) {
    *messages += formatText("Close error on %s  (%s)%s", state->outputName.c_str(),
                            systemErrorText(error).c_str(), "\r\n");
  }
  state.reset();
}

void mimeDecodeLine(MimeState& state, std::string_view line, std::string& message) {
  message.clear();
  if (line.empty() || !state.active) return;
  if (!state.output.isOpen() && !startFile(state, message)) return;

  // Each four characters give at most three bytes, plus three for a group finished from characters
  // pending from the last line; a 76-character line reserves 60.
  std::uint8_t* out = state.output.reserve(line.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* p = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  bool more = true;
  while (i < n && more) {
    // Whole groups of plain alphabet characters, four at a time.
    while (state.pendingCount == 0 && i + 4 <= n) {
      const std::uint8_t a = valueOf(p[i]), b = valueOf(p[i + 1]), c = valueOf(p[i + 2]),
                         d = valueOf(p[i + 3]);
      // Data values 0 to 63 leave these bits clear, so both the pad (64) and kInvalid (255) stop
      // the fast path.
      if ((a | b | c | d) & 0xC0) break;  // a pad or a character outside the alphabet
      out[written] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
      out[written + 1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
      out[written + 2] = static_cast<std::uint8_t>((c << 6) | d);
      written += 3;
      i += 4;
    }
    if (i >= n) break;
    const char ch = p[i++];
    // Characters outside the alphabet, such as blanks or CR, are skipped without filling a place
    // in the group.
    if (valueOf(ch) == kInvalid) continue;
    state.pending[state.pendingCount++] = ch;
    // A padded group ends the data; the rest of the line is ignored.
    if (state.pendingCount == 4) more = decodePending(state, out, written);
  }
  // Only the bytes actually produced are committed, not the reserved amount.
  state.output.commit(written);
  if (!more) state.active = false;
  // error() can hold a failure from a flush made by reserve during this or an earlier line.
  if (state.output.error() != 0) {
    // The disk refused earlier data: say so once and pass over the rest of this attachment.
    message = formatText("Write error on %s (%s)", state.outputName.c_str(),
                         systemErrorText(state.output.error()).c_str());
    state.output.close();
    state.nameSource = MimeNameSource::None;
    state.active = false;
  }
}

}  // namespace qel
