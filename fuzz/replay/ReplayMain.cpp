// Replays fuzz inputs through a fuzz target's entry point in an ordinary build, so the
// regression corpus runs in CI without the fuzzing engine:
//
//   ovrix_replay_<Target> [--max-peak-mb N] [--max-seconds S] [--target NAME] <file or directory>...
//
// Directories are walked recursively, files in name order. With --target, each directory
// given is a corpus root, and only its subdirectory NAME (when there is one) is replayed. For each input the program prints
// its size, the peak heap it took beyond the input itself and the time it ran; it fails when
// an input goes over the peak (64 MB unless given) or its time (30 s unless given), or when
// there is no input at all. The corpus holds inputs that once took minutes: a slowdown on one
// of them fails here, not at the test's overall limit. A crash or a sanitizer report fail it
// too.
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsBelow(const std::vector<std::string>& roots, const std::string& target) {
    std::vector<fs::path> inputs;
    for (const std::string& given : roots) {
        const fs::path root = target.empty() ? fs::path(given) : fs::path(given) / target;
        if (!target.empty() && !fs::exists(root)) {
            continue;
        }
        if (fs::is_directory(root)) {
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
        } else if (fs::is_regular_file(root)) {
            inputs.push_back(root);
        } else {
            std::fprintf(stderr, "replay: %s is neither a file nor a directory\n", root.c_str());
            std::exit(2);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::vector<std::uint8_t> contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    double maxPeakMb = 64.0;
    double maxSeconds = 30.0;
    std::string target;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--max-peak-mb" && i + 1 < argc) {
            maxPeakMb = std::atof(argv[++i]);
        } else if (argument == "--max-seconds" && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else if (argument == "--target" && i + 1 < argc) {
            target = argv[++i];
        } else {
            roots.push_back(argument);
        }
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    const std::vector<fs::path> inputs = inputsBelow(roots, target);
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }

    int overBudget = 0;
    int overTime = 0;
    for (const fs::path& path : inputs) {
        const std::vector<std::uint8_t> data = contentsOf(path);
        double peakMb = 0.0;
        const auto start = std::chrono::steady_clock::now();
        {
            const ovrix::test::AllocationCounter heap;
            LLVMFuzzerTestOneInput(data.data(), data.size());
            peakMb = static_cast<double>(heap.peakBytes()) / (1024.0 * 1024.0);
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        const bool over = peakMb > maxPeakMb;
        const bool slow = took.count() > maxSeconds * 1000.0;
        overBudget += over ? 1 : 0;
        overTime += slow ? 1 : 0;
        std::printf("%s  %zu bytes  peak %.2f MB  %.1f ms%s%s\n", path.c_str(), data.size(), peakMb, took.count(),
                    over ? "  OVER THE PEAK LIMIT" : "", slow ? "  OVER THE TIME LIMIT" : "");
    }
    std::printf("%zu inputs, %d over %.0f MB, %d over %.0f s\n", inputs.size(), overBudget, maxPeakMb, overTime,
                maxSeconds);
    return overBudget == 0 && overTime == 0 ? 0 : 1;
}
