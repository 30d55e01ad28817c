// Arbitrary bytes as the packed data of a DIF entry (method 1), decoded into the null
// sink and into a file; see decoder_fuzz.h for the input layout.
#include "dif/dif.h"
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDecoder(data, size, "dif", zr::difDecode);
}
