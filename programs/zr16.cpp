// zr16: the 16-bit build of the ZR archiver (16-bit counters, single-precision LPC analysis).
#include "driver/driver.h"

int main(int argc, char** argv) { return zr::runProgram(argc, argv, zr::Build::Zr16); }
