// Compiled as a codec file is, this must not build: a codec that includes a
// driver header points up the layers. The test passes when the compiler
// cannot find the header.
#include "driver/driver.h"

int zrUpwardIncludeProbe() { return 0; }
