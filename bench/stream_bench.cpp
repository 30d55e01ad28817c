// Benchmarks of the stream kernels.
#include <benchmark/benchmark.h>
