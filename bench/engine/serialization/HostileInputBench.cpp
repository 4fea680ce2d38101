// How long the readers take on the small inputs that once took a machine: each must end, with
// the reader's failure or the right values, well within a second. (Their peak memory is
// measured by the fuzz corpus replay, ctest -R FuzzReplay.)
#include "common/core/FreeImageLifetime.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/foundation/Image.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/ZipBinInputStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::InternalStats;

class Bytes {
public:
    Bytes& u8(std::uint8_t v) {
        _text.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& u16(std::uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes& text(const std::string& t) {
        _text += t;
        return *this;
    }
    const std::string& str() const { return _text; }

private:
    std::string _text;
};

constexpr std::uint32_t kElements = 300000;

std::string emptyElements() {
    Bytes list;
    list.u32(4 + 4 * kElements).u8(1).u32(kElements);
    for (std::uint32_t i = 0; i < kElements; ++i) {
        list.u32('N');
    }
    return list.str();
}

std::string deflated(const std::string& content) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, content.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void readFrame(DeserializerStream& stream) {
    InternalStats::FrameDataEntry frame;
    stream >> frame;
    benchmark::DoNotOptimize(frame.targets3d.size());
}

void BM_BinaryStreamOfEmptyElements(benchmark::State& state) {
    const std::string stream = Bytes().u8(9).u8('A').text("targets3d").u8(3).u8(0).u32(17 + 4 * kElements).u8(1).u32(1).u32(0).str() +
                               emptyElements();
    for (auto _ : state) {
        BinaryInputStream reader(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
        readFrame(reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BinaryStreamOfEmptyElements)->Unit(benchmark::kMillisecond);

void BM_ZipMemberOfEmptyElements(benchmark::State& state) {
    const std::string member = Bytes().u8(0).str() + emptyElements();
    const std::string data = deflated(member);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(member.data()), static_cast<uInt>(member.size())));
    const auto sizes = [&](Bytes& b) {
        b.u32(crc).u32(static_cast<std::uint32_t>(data.size())).u32(static_cast<std::uint32_t>(member.size()));
    };
    Bytes local;
    local.u32(0x04034b50).u16(20).u16(0).u16(8).u16(0).u16(0);
    sizes(local);
    local.u16(9).u16(0).text("targets3d").text(data);
    Bytes central;
    central.u32(0x02014b50).u16(20).u16(20).u16(0).u16(8).u16(0).u16(0);
    sizes(central);
    central.u16(9).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).text("targets3d");
    const std::string archive = local.str() + central.str() +
                                Bytes()
                                    .u32(0x06054b50).u16(0).u16(0).u16(1).u16(1)
                                    .u32(static_cast<std::uint32_t>(central.str().size()))
                                    .u32(static_cast<std::uint32_t>(local.str().size())).u16(0)
                                    .str();
    for (auto _ : state) {
        ZipBinInputStream reader(reinterpret_cast<const unsigned char*>(archive.data()),
                                 static_cast<unsigned int>(archive.size()));
        readFrame(reader);
    }
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
}
BENCHMARK(BM_ZipMemberOfEmptyElements)->Unit(benchmark::kMillisecond);

void BM_JsonNullElements(benchmark::State& state) {
    std::string document = R"({"targets3d": [)";
    for (int i = 0; i < 100000; ++i) {
        document += "null,";
    }
    document += "null]}";
    for (auto _ : state) {
        std::istringstream in(document);
        JsonInputStream reader(in);
        readFrame(reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_JsonNullElements)->Unit(benchmark::kMillisecond);

// 44,000 central entries sharing one local header with the data-descriptor flag; the one
// descriptor stands at the end of the archive (about 2 MB).
void BM_ZipEntriesSharingADescriptorHeader(benchmark::State& state) {
    constexpr std::uint32_t kEntries = 44000;
    const std::uint32_t centralSize = kEntries * 47;
    const std::uint32_t compressed = centralSize + 22;
    const std::uint32_t crc = 0x1234abcd;
    Bytes local;
    local.u32(0x04034b50).u16(20).u16(8).u16(0).u16(0).u16(0).u32(0).u32(0).u32(0).u16(1).u16(0).text("x");
    Bytes entry;
    entry.u32(0x02014b50).u16(20).u16(20).u16(8).u16(0).u16(0).u16(0).u32(crc).u32(compressed).u32(compressed);
    entry.u16(1).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).text("x");
    std::string archive = local.str();
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        archive += entry.str();
    }
    archive += Bytes()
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

// A JPEG whose frame header states 30258 x 60422 pixels.
void BM_JpegStatingHugeDimensions(benchmark::State& state) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    keldra::Image<unsigned char> small(16, 8, nullptr, keldra::FrameColorSpace::Grey);
    std::vector<unsigned char> jpeg;
    keldra::Image<unsigned char>::toStream(jpeg, small);
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            jpeg[i + 5] = 60422 >> 8;
            jpeg[i + 6] = 60422 & 0xff;
            jpeg[i + 7] = 30258 >> 8;
            jpeg[i + 8] = 30258 & 0xff;
            break;
        }
    }
    for (auto _ : state) {
        keldra::Image<unsigned char> image;
        keldra::Image<unsigned char>::fromStream(jpeg, image, true);
        benchmark::DoNotOptimize(image.width);
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK(BM_JpegStatingHugeDimensions)->Unit(benchmark::kMicrosecond);

}  // namespace
