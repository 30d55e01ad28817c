// The one dispatch table from method numbers to codecs.
#include "driver/methods.h"

#include "dif/dif.h"
#include "driver/archive.h"
#include "driver/stored.h"
#include "elp/elp.h"
#include "lp/lp.h"

namespace zr {

namespace {

// Storing and DIF have no options.
void storeEncode(Stream& s, Stream& a, const EncodeOptions&) { storeFile(s, a); }
void difEncodeWith(Stream& s, Stream& a, const EncodeOptions&) { difEncode(s, a); }
// The table's function pointers can carry no extra argument, so each of the values 2, 4 and 10
// gets its own wrapper.
void lpEncode2(Stream& s, Stream& a, const EncodeOptions& o) { lpEncode(s, a, 2, o); }
void lpEncode4(Stream& s, Stream& a, const EncodeOptions& o) { lpEncode(s, a, 4, o); }
void lpEncode10(Stream& s, Stream& a, const EncodeOptions& o) { lpEncode(s, a, 10, o); }

}  // namespace

// The row's position is the method number, so rows must not be reordered. Methods 2 to 4 differ in
// their encoder but share lpDecode, which is handed only the two streams. Rows 6 to 9 hold null
// pointers: check available, or the pointer, before calling.
const Method methods[10] = {
    {methodTag[0], storeEncode, unstoreFile, true}, {methodTag[1], difEncodeWith, difDecode, true},
    {methodTag[2], lpEncode2, lpDecode, true},      {methodTag[3], lpEncode4, lpDecode, true},
    {methodTag[4], lpEncode10, lpDecode, true},     {methodTag[5], elpEncode, elpDecode, true},
    {methodTag[6], nullptr, nullptr, false},        {methodTag[7], nullptr, nullptr, false},
    {methodTag[8], nullptr, nullptr, false},        {methodTag[9], nullptr, nullptr, false},
};

}  // namespace zr
