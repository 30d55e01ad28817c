// A codec's fault by name, so that a harness can keep "" for success and a
// failed expectation shows which fault it was.
#pragma once

#include <string>

#include "format/codec_error.h"

namespace zrtest {

inline std::string faultName(zr::CodecFault fault) {
    switch (fault) {
        case zr::CodecFault::unknownBlock: return "unknownBlock";
        case zr::CodecFault::corruptData: return "corruptData";
        case zr::CodecFault::invalidData: return "invalidData";
        case zr::CodecFault::diskWrite: return "diskWrite";
        case zr::CodecFault::outOfMemory: return "outOfMemory";
    }
    return "?";
}

}  // namespace zrtest
