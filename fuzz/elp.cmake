# Harnesses of the ELP codec.
zr_add_fuzzer(elp elp_fuzz.cpp)
