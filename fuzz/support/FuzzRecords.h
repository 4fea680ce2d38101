#pragma once

#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsKeyFrameStat.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/serialization/Serializable.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Records the serialization fuzz targets read, beside the engine's own statistics records:
// together they hold every value kind of the format. Each has a sample with every member set,
// written by our own writers as a seed.
namespace ovrix::fuzz {

// Shared objects and containers: one object behind two handles, a list of handles, a map,
// pairs, nested lists, a blob and the plain value kinds.
class SharedRecords : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    static SharedRecords sample();

    std::shared_ptr<keldra::InternalStats::KeyFrameStat> first;
    std::shared_ptr<keldra::InternalStats::KeyFrameStat> again;
    std::vector<std::shared_ptr<keldra::InternalStats::KeyFrameStat>> list;
    std::map<std::string, int> names;
    std::pair<float, std::string> pair;
    std::vector<std::vector<double>> rows;
    std::vector<unsigned char> bytes;
    bool flag = false;
    unsigned int mask = 0;
};

// The engine's pixel containers as records: an 8-bit image (stored as JPEG under "JPG") and
// layers of three element types.
class StoredLayers : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Needs the image library initialised.
    static StoredLayers sample();

    keldra::Image<unsigned char> image;
    keldra::Layer<unsigned char> mask;
    keldra::Layer<float> depth;
    keldra::Layer<bool> valid;
};

// Frame statistics under a single member: a zip stream stores them as "frames/0", "frames/1" ...
class FrameList : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    static FrameList sample();

    std::vector<keldra::InternalStats::FrameDataEntry> frames;
};

// A frame statistics record with targets and recognition results.
keldra::InternalStats::FrameDataEntry sampleFrame(int seed);

}  // namespace ovrix::fuzz
