# Harnesses of the arithmetic coder.
zr_add_fuzzer(arith arith_fuzz.cpp)
