// The yEnc keyword-line parsers and the position text, fed arbitrary lines. Input: a begin
// line, a part line and an end line separated by LF (missing ones are empty).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/yenc_decoder.h"
#include "decode/yenc_verify.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::fuzz::Scratch& scratch = qel::fuzz::scratch();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view lines[3];
  for (auto& line : lines) {
    const std::size_t nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  {
    qel::YencDecoder decoder;
    qel::BoundedText text(2048);
    decoder.setKeep(size % 2 == 0);
    decoder.setTargetDir(scratch.path(), text);
    auto part = decoder.newPartEntry("News Message", 1, text);
    qel::YencPartEntry* raw = part.get();
    qel::YencFileEntry* entry = decoder.parseYencBegin(lines[0], 1, part, text);
    (void)decoder.getPosDescr(1, *raw, entry);
    if (entry != nullptr) {
      decoder.parseYencPart(lines[1], 2, *raw, *entry, text);
      raw->written = raw->endSize;
      decoder.parseYencEnd(lines[2], 3, *raw, *entry, text);
      (void)decoder.getPosDescr(3, *raw, entry);
    }
    // The same lines through the state machine, then the check and the report.
    for (int i = 0; i < 3; ++i)
      decoder.yDec_process_Ydecode_line(lines[i], "News Message", i, text);
    decoder.failPendingPart();
    qel::verifyYencOutput(decoder, text);
    qel::reportYencOutput(decoder, text);
  }
  scratch.clean();
  return 0;
}
