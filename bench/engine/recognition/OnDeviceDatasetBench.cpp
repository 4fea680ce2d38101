// Building an on-device dataset from a zip of 10 JPEG target images of 1280 x 960 (Python's
// zipfile writes the archive), as the resource loader does for an archive of targets:
//   - the whole build: entries read and decoded, images scaled and smoothed, ORB features,
//     tracking keypoints, a forest per target and the dataset's forest;
//   - the archive alone: entries read, decoded and made into models, no features.
// A dataset is built once when it is loaded, not per frame; allocations are per build
// ("allocs/iter").
#include "bench/support/AllocationCounter.h"
#include "bench/support/SyntheticImage.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/foundation/Image.h"
#include "engine/recognition/OXMTClassification.h"
#include "tests/engine/support/PythonZip.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kDatasetTargets = 10;
constexpr int kWidth = 1280;
constexpr int kHeight = 960;

struct Fixture {
    std::string directory;
    std::string archive;

    Fixture() {
        ovrix::common_code::InitializeFreeImageIfNeeded();
        char pattern[] = "/tmp/ovrix-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary directory");
        }
        directory = pattern;
        archive = directory + "/targets.zip";
        std::vector<keldra::test::ZipEntry> entries;
        for (int i = 0; i < kDatasetTargets; ++i) {
            const std::vector<unsigned char> pixels =
                ovrix::bench::texturedImage(kWidth, kHeight, static_cast<std::uint32_t>(100 + i));
            const keldra::Image<unsigned char> image(kWidth, kHeight, pixels.data(), keldra::FrameColorSpace::Grey);
            std::vector<unsigned char> jpeg;
            keldra::Image<unsigned char>::toStream(jpeg, image);
            entries.push_back({"targets/t" + std::to_string(i) + ".jpg", std::string(jpeg.begin(), jpeg.end())});
        }
        if (!keldra::test::writePythonZips(directory, {{archive, entries}})) {
            throw std::runtime_error("python3 could not write the archive");
        }
    }
    ~Fixture() {
        // What writePythonZips left: the archive, its manifest and one file per entry.
        ::unlink(archive.c_str());
        ::unlink((directory + "/zip-manifest").c_str());
        for (int i = 0; i < kDatasetTargets; ++i) {
            ::unlink((directory + "/zip-entry-" + std::to_string(i)).c_str());
        }
        ::rmdir(directory.c_str());
        ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DatasetFromZipOf10Jpegs(benchmark::State& state) {
    Fixture& f = fixture();
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        keldra::OXMTClassification dataset;
        if (!dataset.createDataset(f.archive, keldra::SDKVersion{1}) || dataset.size() != kDatasetTargets) {
            state.SkipWithError("the dataset was not built");
        }
    }
}
BENCHMARK(BM_DatasetFromZipOf10Jpegs)->Unit(benchmark::kMillisecond);

void BM_ModelsFromZipOf10Jpegs(benchmark::State& state) {
    Fixture& f = fixture();
    const keldra::OXMTClassification dataset;
    const ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        std::vector<keldra::Model2d> models;
        if (!dataset.loadZipfile(f.archive, models) || models.size() != kDatasetTargets) {
            state.SkipWithError("the archive was not read");
        }
    }
}
BENCHMARK(BM_ModelsFromZipOf10Jpegs)->Unit(benchmark::kMillisecond);

}  // namespace
