// Parsing a multipart reply whose parts carry many header fields (a hundred each, the most a
// server would send being a handful) and 3 KB of JSON: 16, 64 and 256 KiB of them. The time per byte stays the
// same: fields are looked up among at most the capped number of a part's fields. Reports time,
// bytes per second and heap allocations per reply as "allocs/iter".
#include "bench/support/AllocationCounter.h"
#include "common/network/MultipartFormResponseBody.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void BM_MultipartReplyParsing(benchmark::State& state) {
    std::string part = "--b\nContent-Type: application/json\n";
    for (int i = 0; i < 100; ++i) {
        part += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    }
    part += "\n{\"text\": \"" + std::string(3000, 'x') + "\"}\n";
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 10;
    std::string text;
    while (text.size() + part.size() <= size) {
        text += part;
    }
    text += "--b--\n";
    const auto data = std::make_shared<std::vector<unsigned char>>(text.begin(), text.end());
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            const ovrix::common_code::MultipartFormResponseBody body(
                ovrix::common_code::ResponseBody::MultipartFormResponse, data, "--b");
            benchmark::DoNotOptimize(body.getBodyParts().size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MultipartReplyParsing)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
