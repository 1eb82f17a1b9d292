// The check of a finished entry's yEnc output files and the report on them.
#pragma once

#include "decode/yenc_decoder.h"
#include "platform/bounded_text.h"

namespace qel {

// Closes each output file that is still in use, compares its size with the announced one and
// reports the byte ranges no good part covered; such a file is marked corrupt. The text
// starts empty. Result -1 when memory for a range list ran out, else non-zero exactly when
// the text is not empty.
int verifyYencOutput(YencDecoder& decoder, BoundedText& text);

// Every file and part with its status, then the totals. The text starts afresh.
void reportYencOutput(const YencDecoder& decoder, BoundedText& text);

}  // namespace qel
