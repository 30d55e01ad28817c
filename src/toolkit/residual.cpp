// Placeholder until the codec is built.
#include "toolkit/residual.h"
#include "driver/fatal.h"

namespace zr {
uint32_t residualBits(const int32_t*, int, int) { return 0; }
uint32_t predictedBlockBits(const Stream&, const int32_t*, int, int, int, const int32_t*, int) { return 0; }
int writePredictedBlock(Stream&, const int32_t*, int, int, int, const int32_t*, int) { return 0; }
void fixedResiduals(const int32_t*, int, int32_t*, int32_t*, int32_t*, uint32_t s[4]) { s[0] = s[1] = s[2] = s[3] = 0; }
int32_t estimateParameter(uint32_t, int) { return 0; }
}  // namespace zr
