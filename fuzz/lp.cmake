# Harnesses of the LP codec.
zr_add_fuzzer(lp lp_fuzz.cpp)
