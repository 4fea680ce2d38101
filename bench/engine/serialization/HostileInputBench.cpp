// How long the readers take on the small inputs that once took a machine: each must end, with
// the reader's failure or the right values, well within a second. (Their peak memory is
// measured by the fuzz corpus replay, ctest -R FuzzReplay.)
#include "common/core/FreeImageLifetime.h"
#include "common/network/ValidateUrl.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/foundation/Image.h"
#include "engine/recognition/ilzmastream.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/diagnostics/EmptyListElements.h"
#include "tests/engine/imaging/JpegStatedSize.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/engine/serialization/ByteBuilder.h"
#include "tests/engine/serialization/HandMadeZip.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::InternalStats;

using keldra::test::ByteBuilder;
using keldra::test::emptyElements;
using keldra::test::handMadeArchive;

constexpr std::uint32_t kElements = 300000;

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

// Decodes a small JPEG of `colorSpace` whose frame header states width x height.
void decodeJpegs(benchmark::State& state, keldra::FrameColorSpace colorSpace, unsigned width, unsigned height) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    keldra::Image<unsigned char> small(16, 16, nullptr, colorSpace);
    std::vector<unsigned char> encoded;
    keldra::Image<unsigned char>::toStream(encoded, small);
    const std::vector<unsigned char> jpeg = keldra::test::withStatedSize(encoded, width, height);
    for (auto _ : state) {
        keldra::Image<unsigned char> image;
        keldra::Image<unsigned char>::fromStream(jpeg, image, colorSpace == keldra::FrameColorSpace::Grey);
        benchmark::DoNotOptimize(image.width);
    }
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
