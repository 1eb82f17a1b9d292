/*
 * Reads MIME header lines into MimeState: the Content-Type, Content-Transfer-Encoding and
 * Content-Disposition values and, after a value that ended with ";", the boundary, filename and
 * name parameters. One line may hold several headers and parameters; each readHeaderValue call
 * takes one value and sets continuation by whether a ";" follows it, which decides whether a
 * parameter is accepted next. The transfer encoding alone switches base64 decoding on or off, and
 * a changed filename or name closes the file it named.
 */
#include "decode/mime.h"

namespace qel {
namespace {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view skipBlanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

bool sameIgnoringSpaces(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i] == ' ') ++i;
    while (j < b.size() && b[j] == ' ') ++j;
    // Both must end together, so "a b" equals "ab" but "ab" does not equal "abc".
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
}

// A new value for the field that named the open file: a different name starts a new file.
void newNameValue(MimeState& state, std::string& field, MimeNameSource source,
                  const std::string& value) {
  // Only a change in the parameter that named the open file closes it, and a change in spaces
  // alone keeps it open.
  if (state.output.isOpen() && state.nameSource == source && !sameIgnoringSpaces(field, value)) {
    state.output.close();
    state.outputName.clear();
    state.nameSource = MimeNameSource::None;
  }
  field = value;
}

// Transfer encodings are not case sensitive: uuenview writes "Base64".
bool isBase64(std::string_view value) {
  constexpr std::string_view kBase64 = "base64";
  if (value.size() != kBase64.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only ASCII capitals are lowered, by adding 32.
    const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] + 32) : value[i];
    if (c != kBase64[i]) return false;
  }
  return true;
}

bool endsWithSemicolon(std::string_view line) {
  std::size_t n = line.size();
  while (n > 0 && isBlank(line[n - 1])) --n;
  return n > 0 && line[n - 1] == ';';
}

}  // namespace

std::string_view readHeaderValue(std::string_view text, std::string& field, MimeState& state) {
  text = skipBlanks(text);
  char ending = ';';
  // A value may be quoted with " or '; the quote then becomes the ending, so a ";" inside it is
  // kept.
  const bool quoted = !text.empty() && (text[0] == '"' || text[0] == '\'');
  if (quoted) {
    ending = text[0];
    text.remove_prefix(1);
  }
  std::size_t n = 0;
  // The value is cut at kMaxValue characters; what follows stays in the returned text.
  while (n < text.size() && n < MimeState::kMaxValue && text[n] != ending && text[n] != '\r' &&
         text[n] != '\n') {
    ++n;
  }
  field.assign(text.substr(0, n));
  text.remove_prefix(n);
  if (quoted) {
    // The closing quote is dropped only when it is there.
    if (!text.empty() && text[0] == ending) text.remove_prefix(1);
    text = skipBlanks(text);
  }
  if (!text.empty() && text[0] == ';') {
    state.continuation = true;
    text = skipBlanks(text.substr(1));
  } else {
    state.continuation = false;
  }
  return text;
}

int mimeHeaderLine(MimeState& state, std::string_view line) {
  const std::size_t nul = line.find('\0');
  // Anything after a NUL is ignored.
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  std::string_view p = line;
  // Continuation lines may be indented.
  if (state.continuation) p = skipBlanks(p);
  if (p.empty()) return 0;
  int result = 0;
  std::string value;
  while (!p.empty() && p[0] != '\r' && p[0] != '\n') {
    // Header names must match exactly, with one space after the colon; 14 is the length of
    // "Content-Type: ".
    if (p.starts_with("Content-Type: ")) {
      p = readHeaderValue(p.substr(14), state.contentType, state);
    } else if (p.starts_with("Content-Transfer-Encoding: ")) {
      p = readHeaderValue(p.substr(27), state.transferEncoding, state);
      // Any other encoding, or a later header, turns decoding off again.
      state.active = isBase64(state.transferEncoding);
    } else if (p.starts_with("Content-Disposition: ")) {
      p = readHeaderValue(p.substr(21), state.disposition, state);
    } else if (state.continuation && !state.boundaryKnown && p.starts_with("boundary=")) {
      p = readHeaderValue(p.substr(9), value, state);
      state.boundary = "--" + value;
      state.boundaryKnown = true;
    } else if (state.continuation && p.starts_with("filename=")) {
      p = readHeaderValue(p.substr(9), value, state);
      newNameValue(state, state.filename, MimeNameSource::Filename, value);
    } else if (state.continuation && p.starts_with("name=")) {
      p = readHeaderValue(p.substr(5), value, state);
      newNameValue(state, state.name, MimeNameSource::Name, value);
    } else {
      const bool otherHeader = p.starts_with("Content-");
      // A Content- line without a colon, or other text outside a continuation, is no header and
      // ends the line with the result so far.
      if (otherHeader ? p.find(':') == std::string_view::npos : !state.continuation) {
        return result;
      }
      // Another header, or a continuation of the last one's parameters.
      state.continuation = endsWithSemicolon(line);
      return 1;
    }
    result = 1;
  }
  return result;
}

bool mimeIsActive(const MimeState& state) {
  return state.active;
}

int mimeBoundaryLine(MimeState& state, std::string_view line) {
  // The marker is "--" and the value, so before a boundary is read no line matches.
  if (!state.boundaryKnown || !line.starts_with(state.boundary)) return 0;
  state.active = false;
  return 1;
}

}  // namespace qel
