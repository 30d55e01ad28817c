// Benchmarks of the arith kernels.
#include <benchmark/benchmark.h>
