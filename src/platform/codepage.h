// Names in OEM code page 437, the bytes DOS wrote into archives, to and
// from UTF-16, the names of the Windows file system. Plain code: the
// conversion is the same wherever it runs (and is tested on every system).
#pragma once

#include <string>

namespace zr::platform {

// Every byte has a character: 0x00..0x7F are ASCII, 0x80..0xFF the code
// page's letters, box drawing and symbols.
std::u16string cp437ToUtf16(const std::string& bytes);
// A character the code page lacks (or a lone surrogate) becomes `lacking`:
// "?" for a name found on disk, which no Windows name holds; returns false
// when that happened. A command-line argument takes DEL (0x7F) instead: a
// "?" there would be a wildcard, and DEL matches no name ZR may store or
// restore, so such an argument names nothing.
bool utf16ToCp437(const std::u16string& text, std::string* bytes, char lacking = '?');
constexpr char kLackingInArgument = '\x7F';

}  // namespace zr::platform
