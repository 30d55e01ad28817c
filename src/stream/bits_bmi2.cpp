// The Rice block reader and writer built for LZCNT and BMI2, chosen at run
// time (platform/cpu). Built on x86-64 only; each function carries its
// target.
#include "stream/bits_internal.h"
#include "platform/compiler.h"

namespace zr::bits_detail {

ZR_TARGET("lzcnt,bmi2") int riceBlockLzcnt(RiceWindow& w, int32_t* out, int i, int n, int k) {
    return riceBlockKernel(w, out, i, n, k);
}

ZR_TARGET("bmi2") int riceWriteBmi2(BitSink& s, const int32_t* res, int i, int n, int k) {
    return riceWriteKernel(s, res, i, n, k);
}

}  // namespace zr::bits_detail
