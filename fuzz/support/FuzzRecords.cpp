/*
 * Builds the records the serialization fuzz targets read, and the seed values for them. Each
 * record's toCompositeData writes every member under a fixed key with putMember, and
 * fromCompositeData reads the same keys back with takeMember, so the two key lists must stay the
 * same. Each sample() sets every member. SharedRecords and the frame list draw on the two helpers
 * here, which derive their values from an integer.
 */
#include "fuzz/support/FuzzRecords.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/Variant.h"

namespace ovrix::fuzz {

using keldra::putMember;
using keldra::InternalStats;

namespace {

// Fields follow the index so that frames differ. Index 2, for example, gives a fifth pose value of
// 1.0 and 12 measurements.
std::shared_ptr<InternalStats::KeyFrameStat> keyFrame(int index) {
    auto stat = std::make_shared<InternalStats::KeyFrameStat>();
    stat->index = index;
    stat->pose = {1.0, 0.0, 0.0, 0.0, 0.5 * index, -0.25, 2.0};
    stat->fov = 60.0;
    stat->nMeasurements = 10 + index;
    stat->reprojError = 0.75;
    stat->histogramLevel = {4, 3, 2, 1};
    return stat;
}

}  // namespace

void SharedRecords::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "first", first, cache);
    putMember(composite, "again", again, cache);
    putMember(composite, "list", list, cache);
    putMember(composite, "names", names, cache);
    putMember(composite, "pair", pair, cache);
    putMember(composite, "rows", rows, cache);
    putMember(composite, "bytes", bytes, cache);
    putMember(composite, "flag", flag, cache);
    putMember(composite, "mask", mask, cache);
}

void SharedRecords::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "first", first, cache);
    takeMember(composite, "again", again, cache);
    takeMember(composite, "list", list, cache);
    takeMember(composite, "names", names, cache);
    takeMember(composite, "pair", pair, cache);
    takeMember(composite, "rows", rows, cache);
    takeMember(composite, "bytes", bytes, cache);
    takeMember(composite, "flag", flag, cache);
    takeMember(composite, "mask", mask, cache);
}

SharedRecords SharedRecords::sample() {
    SharedRecords records;
    records.first = keyFrame(1);
    // `again` and one entry of `list` point at the same object as `first`, and `list` also holds a
    // null handle. Together they cover a shared object and an empty handle.
    records.again = records.first;
    records.list = {keyFrame(2), records.first, nullptr, keyFrame(3)};
    records.names = {{"alpha", 1}, {"beta", -2}};
    records.pair = {2.5f, "pair"};
    // The empty middle row covers an empty inner list among filled ones.
    records.rows = {{1.0, 2.0}, {}, {3.0}};
    // Both byte extremes, 0 and 255, are present.
    records.bytes = {0, 1, 2, 254, 255};
    records.flag = true;
    records.mask = 0xdeadbeefu;
    return records;
}

void StoredLayers::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "image", image, cache);
    putMember(composite, "mask", mask, cache);
    putMember(composite, "depth", depth, cache);
    putMember(composite, "valid", valid, cache);
}

void StoredLayers::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "image", image, cache);
    takeMember(composite, "mask", mask, cache);
    takeMember(composite, "depth", depth, cache);
    takeMember(composite, "valid", valid, cache);
}

StoredLayers StoredLayers::sample() {
    StoredLayers layers;
    constexpr int kWidth = 24;
    constexpr int kHeight = 16;
    // The frame is 24 x 16, which is 384 pixels, one entry per pixel in each buffer.
    std::vector<unsigned char> grey(kWidth * kHeight);
    std::vector<float> depth(kWidth * kHeight);
    std::vector<unsigned char> valid(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        // This gives varied grey levels below 251. For example, i = 7 gives 259 % 251 = 8.
        grey[i] = static_cast<unsigned char>((i * 37) % 251);
        // Depth climbs from 0.5 at pixel 0 to 4.33 at pixel 383.
        depth[i] = 0.5f + 0.01f * static_cast<float>(i);
        // Only every third pixel is marked valid, so each entry is 0 or 1.
        valid[i] = static_cast<unsigned char>(i % 3 == 0);
    }
    layers.image = keldra::Image<unsigned char>(kWidth, kHeight, grey.data(), keldra::FrameColorSpace::Grey);
    // `mask` is made from the same grey pixels as `image`.
    layers.mask = keldra::Layer<unsigned char>(kWidth, kHeight, grey.data(), keldra::FrameColorSpace::Grey);
    layers.depth = keldra::Layer<float>(kWidth, kHeight, depth.data(), keldra::FrameColorSpace::Grey);
    layers.valid = keldra::Layer<bool>(kWidth, kHeight, reinterpret_cast<const bool*>(valid.data()),
                                       keldra::FrameColorSpace::Grey);
    return layers;
}

void FrameList::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "frames", frames, cache);
}

void FrameList::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "frames", frames, cache);
}

FrameList FrameList::sample() {
    FrameList list;
    // Seeds 0, 1 and 2 give three distinct frames.
    for (int i = 0; i < 3; ++i) {
        list.frames.push_back(sampleFrame(i));
    }
    return list;
}

InternalStats::FrameDataEntry sampleFrame(int seed) {
    InternalStats::FrameDataEntry frame;
    // The timestamps scale with the seed. Seed 0 gives two zeros, and seed 2 gives 0.066 and
    // 0.132.
    frame.timeStamp.history = {0.033 * seed, 0.066 * seed};
    frame.totalProcessingTime.history = {0.012, 0.014};
    InternalStats::TargetStats_3d slam("map", seed);
    slam.trackingQuality.history = {2, 2, 1};
    slam.numPoints.history = {140, 152};
    slam.physHeight = 0.25;
    frame.targets3d.push_back(slam);
    InternalStats::TargetStats_2d image("poster", 7);
    image.valid.history = {1, 0, 1};
    frame.targets2d.push_back(image);
    frame.targetsHybrid.emplace_back("hybrid", 9);
    // A default-constructed recognition entry puts one element in that list.
    frame.recoStats.emplace_back();
    return frame;
}

}  // namespace ovrix::fuzz
