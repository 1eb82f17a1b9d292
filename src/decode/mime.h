// MIME attachments in base64: the header reader, the boundary test and the data decoder.
// One state lives for one download-list entry, so an attachment spread over several articles
// that repeat its headers is written into one file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "decode/file_io.h"

namespace qel {

enum class MimeNameSource { None, Filename, Name };

struct MimeState {
  static constexpr std::size_t kMaxValue = 255;

  bool continuation = false;  // the last header value ended with ";"
  bool active = false;        // base64 data expected
  BufferedWriter output;
  std::string outputName;
  MimeNameSource nameSource = MimeNameSource::None;
  char pending[4] = {};  // base64 characters not yet decoded
  int pendingCount = 0;
  bool boundaryKnown = false;
  std::string boundary = "--";  // the marker: "--" and the boundary value
  std::string contentType;
  std::string transferEncoding;
  std::string disposition;
  std::string name;
  std::string filename;
};

std::unique_ptr<MimeState> mimeCreate();
// Closes the attachment file if one is open; a failing close is reported into messages
// ("Close error on %s  (%s)\r\n") when messages are given.
void mimeDestroy(std::unique_ptr<MimeState>& state, std::string* messages = nullptr);

// 1 when the line was taken as a header line, else 0.
int mimeHeaderLine(MimeState& state, std::string_view line);
bool mimeIsActive(const MimeState& state);
// 1 when the line begins with the boundary marker; the data then ends.
int mimeBoundaryLine(MimeState& state, std::string_view line);
// Decodes one line of base64 into the attachment's file; message is emptied first and may
// receive one message (without a line end).
void mimeDecodeLine(MimeState& state, std::string_view line, std::string& message);

// Reads one header or parameter value into field (at most 255 characters) and returns the
// text after it.
std::string_view readHeaderValue(std::string_view text, std::string& field, MimeState& state);

}  // namespace qel
