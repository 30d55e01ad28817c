// Arbitrary bytes as the packed data of an ELP entry (method 5), decoded into the null
// sink and into a file; see decoder_fuzz.h for the input layout.
#include "elp/elp.h"
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDecoder(data, size, "elp", zr::elpDecode);
}
