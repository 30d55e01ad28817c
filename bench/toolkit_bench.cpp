// Benchmarks of the toolkit kernels.
#include <benchmark/benchmark.h>
