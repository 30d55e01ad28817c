// Benchmarks of the lpc kernels.
#include <benchmark/benchmark.h>
