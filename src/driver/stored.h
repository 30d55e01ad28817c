// Method 0: the entry's data are the file's bytes.
#pragma once

#include "stream/stream.h"

namespace zr {

// The encoder: copies source to out through ioBuffer in 4096-byte blocks,
// printing a "c" mark per progressStep bytes and a final one.
void storeFile(Stream& source, Stream& out);

// The decoder: copies originalSize bytes from reader to output through ioBuffer,
// printing a "c" mark per progressStep bytes and a final one. Data that end
// early throw CodecError (corruptData), a failed write CodecError (diskWrite),
// as the other decoders do.
void unstoreFile(Stream& reader, Stream& output);

}  // namespace zr
