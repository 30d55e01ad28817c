# Harnesses of the archive driver: the whole walk of l, t, x, d and a over
# arbitrary bytes, the header reader alone, and the WAV header routines.
zr_add_fuzzer(driver_walk driver_walk_fuzz.cpp)
zr_add_fuzzer(driver_header driver_header_fuzz.cpp)
zr_add_fuzzer(driver_wav driver_wav_fuzz.cpp)
