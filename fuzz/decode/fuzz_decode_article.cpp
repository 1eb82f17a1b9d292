// decodeArticle fed arbitrary articles: uuencode, yEnc and MIME lines in any mix.
// Input: one flag byte (bit 0 join, bit 1 keep corrupt, bits 2-4 message level, bit 5 no
// target directory, bits 6-7 the yEnc memory limit), then lines separated by LF; a line of
// one 0x1E byte starts the next article, a line of one 0x1F byte makes a finish call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "decode/decode_driver.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  qel::fuzz::Scratch& scratch = qel::fuzz::scratch();
  scratch.enter();
  const std::uint8_t flags = data[0];
  const bool join = flags & 1;
  const bool keep = flags & 2;
  const int level = (flags >> 2) & 7;
  const std::string target = (flags & 0x20) ? std::string() : scratch.path();
  static constexpr std::size_t kLimits[] = {qel::YencDecoder::kDefaultMemoryPartLimit, 0, 100,
                                            1000};

  qel::DecodeDriver driver;
  driver.setYencMemoryPartLimit(kLimits[flags >> 6]);
  qel::BoundedText messages(32768);
  qel::TextLines article;
  const auto send = [&] {
    driver.decodeArticle(&article, target, level, join, keep, messages);
    (void)driver.currentOutputName();
    messages.clear();
    article.clear();
  };
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) nl = rest.size();
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl < rest.size() ? nl + 1 : nl);
    if (line == "\x1e") {
      send();
    } else if (line == "\x1f") {
      send();
      driver.decodeArticle(nullptr, "", level, false, false, messages);
      messages.clear();
    } else {
      // The news client delivers long lines in pieces.
      do {
        article.append(line.substr(0, qel::TextLines::kMaxLine));
        line.remove_prefix(std::min(line.size(), qel::TextLines::kMaxLine));
      } while (!line.empty());
    }
  }
  send();
  driver.decodeArticle(nullptr, "", level, false, false, messages);
  scratch.enter();
  scratch.clean();
  return 0;
}
