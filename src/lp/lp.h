// Methods 2, 3 and 4 ("2SLP", "3NLP", "4ALP"): blocks of 570 frames, a fixed
// or quantised linear predictor of order up to maxOrder (2, 4 or 10).
#pragma once

#include "stream/stream.h"

namespace zr {

void lpEncode(Stream& source, Stream& archive, int maxOrder);
void lpDecode(Stream& archive, Stream& output, int testMode);

}  // namespace zr
