// zr32: the 32-bit build of the ZR archiver.
#include "driver/driver.h"

int main(int argc, char** argv) { return zr::runProgram(argc, argv, zr::Build::Zr32); }
