// How long the readers take on the small inputs that once took a machine: each must end, with
// the reader's failure or the right values, well within a second. Their peak memory is
// measured by the fuzz corpus replay (ctest -R FuzzReplay); the benchmarks of model files,
// map collections, dataset builds and JPEG pictures report it too ("peak_heap_MB": the most heap
// one run held beyond what was held before it).
#include "bench/support/AllocationCounter.h"
#include "common/core/FreeImageLifetime.h"
#include "common/logging/Logger.h"
#include "common/network/ValidateUrl.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/foundation/Image.h"
#include "engine/inference/TfliteModel.h"
#include "engine/inference/XnnpackRunner.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapWriter.h"
#include "engine/map/TFModel.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/recognition/ilzmastream.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/LargestCollection.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/diagnostics/EmptyListElements.h"
#include "tests/engine/imaging/JpegStatedSize.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"
#include "tests/engine/map/support/CollectionScene.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/engine/serialization/ByteBuilder.h"
#include "tests/engine/serialization/HandMadeZip.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::InternalStats;

using keldra::test::ByteBuilder;
using keldra::test::emptyElements;
using keldra::test::handMadeArchive;

constexpr std::uint32_t kElements = 300000;

// Runs `read` once per iteration and reports, besides the time, the most heap one run held
// beyond what was held before it.
template <typename Read>
void timeWithPeakHeap(benchmark::State& state, Read read) {
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t before = ovrix::bench::restartHeapPeak();
        read();
        peak = std::max(peak, ovrix::bench::heapPeakBytes.load() - before);
    }
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
}

// A folder of its own for a benchmark's files, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        char name[] = "/tmp/ovrix-bench-hostile-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            _path = name;
        }
    }
    ~ScratchFolder() {
        if (!_path.empty()) {
            std::filesystem::remove_all(_path);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return !_path.empty(); }
    std::filesystem::path file(const std::string& name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

void readFrame(DeserializerStream& stream) {
    InternalStats::FrameDataEntry frame;
    stream >> frame;
    benchmark::DoNotOptimize(frame.targets3d.size());
}

void BM_BinaryStreamOfEmptyElements(benchmark::State& state) {
    const std::string stream = ByteBuilder().u8(9).u8('A').text("targets3d").u8(3).u8(0).u32(17 + 4 * kElements).u8(1).u32(1).u32(0).str() +
                               emptyElements(kElements);
    for (auto _ : state) {
        BinaryInputStream reader(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
        readFrame(reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BinaryStreamOfEmptyElements)->Unit(benchmark::kMillisecond);

void BM_ZipMemberOfEmptyElements(benchmark::State& state) {
    const std::string archive = handMadeArchive({{"targets3d", ByteBuilder().u8(0).str() + emptyElements(kElements)}});
    for (auto _ : state) {
        ZipBinInputStream reader(reinterpret_cast<const unsigned char*>(archive.data()),
                                 static_cast<unsigned int>(archive.size()));
        readFrame(reader);
    }
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
}
BENCHMARK(BM_ZipMemberOfEmptyElements)->Unit(benchmark::kMillisecond);

// A frame record whose "targets3d" array holds `count` times `element`.
std::string frameOfTargets(const std::string& element, std::size_t count) {
    std::string document = R"({"targets3d": [)";
    for (std::size_t i = 1; i < count; ++i) {
        document += element + ",";
    }
    return document + element + "]}";
}

void readJsonFrames(benchmark::State& state, const std::string& document) {
    for (auto _ : state) {
        std::istringstream in(document);
        JsonInputStream reader(in);
        readFrame(reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void BM_JsonNullElements(benchmark::State& state) {
    readJsonFrames(state, frameOfTargets("null", 100001));
}
BENCHMARK(BM_JsonNullElements)->Unit(benchmark::kMillisecond);

// 44,000 central entries sharing one local header with the data-descriptor flag; the one
// descriptor stands at the end of the archive (about 2 MB).
void BM_ZipEntriesSharingADescriptorHeader(benchmark::State& state) {
    constexpr std::uint32_t kEntries = 44000;
    const std::uint32_t centralSize = kEntries * 47;
    const std::uint32_t compressed = centralSize + 22;
    const std::uint32_t crc = 0x1234abcd;
    ByteBuilder local;
    local.u32(0x04034b50).u16(20).u16(8).u16(0).u16(0).u16(0).u32(0).u32(0).u32(0).u16(1).u16(0).text("x");
    ByteBuilder entry;
    entry.u32(0x02014b50).u16(20).u16(20).u16(8).u16(0).u16(0).u16(0).u32(crc).u32(compressed).u32(compressed);
    entry.u16(1).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).text("x");
    std::string archive = local.str();
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        archive += entry.str();
    }
    archive += ByteBuilder()
                   .u32(0x06054b50).u16(0).u16(0).u16(kEntries).u16(kEntries).u32(centralSize)
                   .u32(static_cast<std::uint32_t>(local.str().size())).u16(16)
                   .u32(0x08074b50).u32(crc).u32(compressed).u32(compressed)
                   .str();
    for (auto _ : state) {
        ZipBinInputStream reader(reinterpret_cast<const unsigned char*>(archive.data()),
                                 static_cast<unsigned int>(archive.size()));
        benchmark::DoNotOptimize(reader.good());
        readFrame(reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_ZipEntriesSharingADescriptorHeader)->Unit(benchmark::kMillisecond);

// Decodes a small JPEG of `colorSpace` whose frame header states width x height; a progressive
// one is written with full chroma.
void decodeJpegs(benchmark::State& state, keldra::FrameColorSpace colorSpace, unsigned width, unsigned height,
                 bool progressive = false) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    std::vector<unsigned char> encoded;
    if (progressive) {
        FIBITMAP* bitmap = FreeImage_Allocate(8, 8, colorSpace == keldra::FrameColorSpace::Grey ? 8 : 24);
        FIMEMORY* memory = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, JPEG_PROGRESSIVE | JPEG_SUBSAMPLING_444);
        BYTE* bytes = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &bytes, &size);
        encoded.assign(bytes, bytes + size);
        FreeImage_CloseMemory(memory);
        FreeImage_Unload(bitmap);
    } else {
        keldra::Image<unsigned char>::toStream(encoded, keldra::Image<unsigned char>(16, 16, nullptr, colorSpace));
    }
    const std::vector<unsigned char> jpeg = keldra::test::withStatedSize(encoded, width, height);
    timeWithPeakHeap(state, [&] {
        keldra::Image<unsigned char> image;
        keldra::Image<unsigned char>::fromStream(jpeg, image, colorSpace == keldra::FrameColorSpace::Grey);
        benchmark::DoNotOptimize(image.width);
    });
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}

// Beyond the decode budget.
void BM_JpegStatingHugeDimensions(benchmark::State& state) {
    decodeJpegs(state, keldra::FrameColorSpace::Grey, 30258, 60422);
}
BENCHMARK(BM_JpegStatingHugeDimensions)->Unit(benchmark::kMicrosecond);

void BM_JsonMegabyteOfEmptyObjects(benchmark::State& state) {
    readJsonFrames(state, frameOfTargets("{}", (1u << 20) / 3));
}
BENCHMARK(BM_JsonMegabyteOfEmptyObjects)->Unit(benchmark::kMillisecond);

// Within the budget, with the data for one block row.
void BM_JpegStating25MegapixelsInAFewHundredBytes(benchmark::State& state) {
    decodeJpegs(state, keldra::FrameColorSpace::RGB, 5000, 5000);
}
BENCHMARK(BM_JpegStating25MegapixelsInAFewHundredBytes)->Unit(benchmark::kMicrosecond);

// Progressive: the whole picture's coefficients (150 MB) would be held before its first row.
void BM_ProgressiveJpegStating25MegapixelsInAFewHundredBytes(benchmark::State& state) {
    decodeJpegs(state, keldra::FrameColorSpace::RGB, 5000, 5000, true);
}
BENCHMARK(BM_ProgressiveJpegStating25MegapixelsInAFewHundredBytes)->Unit(benchmark::kMicrosecond);

// A model of a few hundred bytes whose four graph inputs of 8192 x 8192 floats would take 1 GB.
void BM_ModelOfFourGraphInputsAtTheTensorLimit(benchmark::State& state) {
    const auto bytes = keldra::test::shareBytes(keldra::test::fourHugeInputsModel());
    timeWithPeakHeap(state, [&] {
        const auto model = keldra::TfliteModel::fromBuffer(bytes);
        benchmark::DoNotOptimize(keldra::XnnpackRunner::create(model, 1));
    });
    state.counters["model_bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_ModelOfFourGraphInputsAtTheTensorLimit)->Unit(benchmark::kMicrosecond);

// Loads a map-collection archive from memory, as the loader's synchronous form does.
void loadMapCollections(benchmark::State& state, std::string archive) {
    std::vector<unsigned char*> images{reinterpret_cast<unsigned char*>(archive.data())};
    const std::vector<unsigned int> sizes{static_cast<unsigned int>(archive.size())};
    timeWithPeakHeap(state, [&] {
        std::shared_ptr<keldra::DatasetBase> out;
        benchmark::DoNotOptimize(
            keldra::PaviskIrResourceLoader::loadMapCollectionFromMemory(images, sizes, out, keldra::SDKVersion{1}));
    });
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
}

// A saved collection whose one map holds that model: the map loads, the model is refused.
void BM_MapWithAModelOfFourGraphInputsAtTheTensorLimit(benchmark::State& state) {
    const ScratchFolder folder;
    if (!folder.made()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    auto collection = std::make_shared<keldra::MapCollection>();
    std::mt19937 random(5);
    keldra::Map& map = (*collection)[collection->expand()];
    keldra::test::fillMap(map, "object", 40, random);
    auto model = std::make_shared<keldra::TFModel>();
    model->modelBuffer = keldra::test::shareBytes(keldra::test::fourHugeInputsModel());
    keldra::MapWriter(map).get().setTFModel(model);
    std::shared_ptr<keldra::DatasetBase> dataset = collection;
    const std::filesystem::path path = folder.file("object.oxo");
    if (!keldra::PaviskIrResourceLoader::saveMapCollection(dataset, path.string())) {
        state.SkipWithError("the collection was not saved");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    loadMapCollections(state, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}
BENCHMARK(BM_MapWithAModelOfFourGraphInputsAtTheTensorLimit)->Unit(benchmark::kMillisecond);

// A "maps" entry stating a byte more than the largest collection, over 64 bytes of data.
void BM_MapsEntryStatingMoreThanTheLargestCollection(benchmark::State& state) {
    keldra::test::HandEntry maps{"maps", std::string(64, '\0')};
    maps.statedSize = static_cast<std::uint32_t>(keldra::kLargestCollectionBytes + 1);
    loadMapCollections(state, handMadeArchive({{"majorTree", std::string(5, '\0')}, maps}));
}
BENCHMARK(BM_MapsEntryStatingMoreThanTheLargestCollection)->Unit(benchmark::kMicrosecond);

// A "maps" entry stating 4 KiB whose data inflates to a byte more than the largest collection.
void BM_MapsEntryInflatingPastItsStatedSize(benchmark::State& state) {
    keldra::test::HandEntry maps{"maps", ""};
    maps.zeros = keldra::kLargestCollectionBytes + 1;
    maps.statedSize = 4096;
    loadMapCollections(state, handMadeArchive({{"majorTree", std::string(5, '\0')}, maps}));
}
BENCHMARK(BM_MapsEntryInflatingPastItsStatedSize)->Unit(benchmark::kMicrosecond);

// A zip of ten 1 x 26 pictures: each would become a 400 x 10400 target. (The log, a warning per
// strip, is off while it runs.)
void BM_DatasetOfTenStrips(benchmark::State& state) {
    const ScratchFolder folder;
    if (!folder.made()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ovrix::common_code::InitializeFreeImageIfNeeded();
    std::vector<unsigned char> strip;
    keldra::Image<unsigned char>::toStream(strip, keldra::Image<unsigned char>(1, 26, nullptr, keldra::FrameColorSpace::Grey));
    std::vector<keldra::test::HandEntry> entries;
    for (int i = 0; i < 10; ++i) {
        entries.push_back({"strip" + std::to_string(i) + ".jpg", std::string(strip.begin(), strip.end())});
    }
    const std::filesystem::path path = folder.file("strips.zip");
    const std::string archive = handMadeArchive(entries);
    std::ofstream(path, std::ios::binary) << archive;
    const std::uint32_t logging = ovrix::common_code::Logger::_params;
    ovrix::common_code::Logger::_params &= ~std::uint32_t{ovrix::common_code::Logger::Enabled};
    timeWithPeakHeap(state, [&] {
        keldra::OXMTClassification dataset;
        benchmark::DoNotOptimize(dataset.createDataset(path.string(), keldra::SDKVersion{1}));
    });
    ovrix::common_code::Logger::_params = logging;
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK(BM_DatasetOfTenStrips)->Unit(benchmark::kMillisecond);

// "http://" and 2,040 colons: the user information could end at any of them.
void BM_UrlOfColons(benchmark::State& state) {
    const std::string url = "http://" + std::string(2040, ':');
    for (auto _ : state) {
        benchmark::DoNotOptimize(ovrix::common_code::validateUrl(url));
    }
}
BENCHMARK(BM_UrlOfColons)->Unit(benchmark::kMicrosecond);

// A 14-byte compressed file: properties, a dictionary of 4 GiB, the unknown-size marker and one
// byte of stream, decoded through a temporary file as the collection loaders do.
void BM_LzmaFileAskingFor4GiBOfDictionary(benchmark::State& state) {
    char folder[] = "/tmp/ovrix-bench-lzma-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path input = std::filesystem::path(folder) / "in.lzma";
    const std::filesystem::path decoded = std::filesystem::path(folder) / "decoded";
    std::string header = keldra::test::withDeclaredSize(keldra::test::lzmaAlone("", true), ~std::uint64_t{0});
    header.replace(1, 4, "\xFF\xFF\xFF\xFF");
    header.resize(14);
    std::ofstream(input, std::ios::binary) << header;
    for (auto _ : state) {
        keldra::ilzmastream stream(input.c_str(), decoded.c_str(), 12);
        benchmark::DoNotOptimize(stream.stream().good());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LzmaFileAskingFor4GiBOfDictionary)->Unit(benchmark::kMicrosecond);

}  // namespace
