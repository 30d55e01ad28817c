// Names in OEM code page 437, the bytes DOS wrote into archives, to and
// from UTF-16, the names of the Windows file system. Plain code: the
// conversion is the same wherever it runs (and is tested on every system).
#pragma once

#include <string>

namespace zr::platform {

// Every byte has a character: 0x00..0x7F are ASCII, 0x80..0xFF the code
// page's letters, box drawing and symbols.
std::u16string cp437ToUtf16(const std::string& bytes);
// A character the code page lacks (or a lone surrogate) becomes "?", which
// no Windows name holds; returns false when that happened.
bool utf16ToCp437(const std::u16string& text, std::string* bytes);

}  // namespace zr::platform
