// Arbitrary bytes as the packed data of an LP entry (methods 2, 3 and 4), decoded into the null
// sink and into a file; see decoder_fuzz.h for the input layout.
#include "lp/lp.h"
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDecoder(data, size, "lp", zr::lpDecode);
}
