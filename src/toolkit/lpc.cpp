// Placeholder until the codec is built.
#include "toolkit/lpc.h"
#include "driver/fatal.h"

namespace zr {
static LpcPrecision gPrecision = LpcPrecision::Extended;
void setLpcPrecision(LpcPrecision p) { gPrecision = p; }
LpcPrecision lpcPrecision() { return gPrecision; }
int lpcAnalysis(const int32_t*, int, int32_t*, int32_t* k, int) { *k = 0; return 0; }
void lpcResidual(const int32_t*, int, const int32_t*, int, int32_t*) {}
}  // namespace zr
