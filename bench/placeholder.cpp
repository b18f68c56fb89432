/*
 * Times platform::SplitRoot on one fixed absolute path, as a Google Benchmark program with its own
 * main.
 */
#include <benchmark/benchmark.h>

#include "platform/PathParts.h"

static void BM_SplitRoot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::SplitRoot("/home/user/documents/report.txt"));
}
BENCHMARK(BM_SplitRoot);
BENCHMARK_MAIN();
