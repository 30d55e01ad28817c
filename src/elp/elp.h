// Method 5 ("5ELP"): eight priced predictors up to order 70 per block, with
// an optional arithmetic-coded form of the residuals.
#pragma once

#include "stream/stream.h"

namespace zr {

void elpEncode(Stream& source, Stream& archive);
void elpDecode(Stream& archive, Stream& output, int testMode);

}  // namespace zr
