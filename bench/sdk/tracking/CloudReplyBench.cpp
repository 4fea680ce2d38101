// Masking the client token in a server's reply: an initialization answered with a text reply of
// the token over and over (the reply limit's 32 MiB of it at the most). The time per byte stays
// the same from 1 to 32 MiB: the masking is linear in the reply. Reports time, bytes per second
// and heap allocations per reply as "allocs/iter" (the message's copy and the masked text).
// Blocks of 32 MiB come fresh from the system each time, and on a busy machine touching their
// pages can cost more than the masking; GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295
// keeps them in the heap and shows the masking's own time.
#include "bench/support/AllocationCounter.h"
#include "common/network/HTTPResponse.h"
#include "common/network/ResponseBody.h"
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

void BM_CloudReplyTokenMasking(benchmark::State& state) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    std::string text;
    text.reserve(size);
    while (text.size() + token.size() + 1 <= size) {
        text += token + " ";
    }
    std::unordered_map<std::string, std::string> fields{{"Content-Type", "text/html"}};
    auto data = std::make_shared<std::vector<unsigned char>>(text.begin(), text.end());
    const ovrix::common_code::HTTPResponse response(401, fields,
                                                    ovrix::common_code::ResponseBody::create(fields, data));
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(ovrix::universal_sdk::readInitializationReply(response, "C", token));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CloudReplyTokenMasking)->Arg(1)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
