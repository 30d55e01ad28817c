# The round trip: arbitrary samples packed at every level and restored.
zr_add_fuzzer(roundtrip roundtrip_fuzz.cpp)
