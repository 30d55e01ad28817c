# Harnesses of the DIF codec.
zr_add_fuzzer(dif dif_fuzz.cpp)
