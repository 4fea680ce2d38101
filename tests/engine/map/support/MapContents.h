#pragma once

// What a map holds, by indexes and values, so that maps with payloads of their own compare: a
// map read back from a stream with the map it was written from, or two reads of one stream.

#include "engine/foundation/RandomStream.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Map.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "tests/engine/map/support/GrownMap.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

inline std::string recordBytes(const Serializable& record) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << record;
    EXPECT_TRUE(writer.good());
    return out.str();
}

// A record's members as written, less those named.
inline std::string recordBytesWithout(const Serializable& record, const std::vector<std::string>& left) {
    Variant root = Variant::makeComposite(compositeOf(record));
    for (const std::string& key : left) {
        root.asComposite().erase(key);
    }
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer.writeObject(root);
    return out.str();
}

struct MapContents {
    // Index, translation, rotation, and the rest of the payload's record.
    struct KeyFrameValue {
        std::int32_t index;
        TooN::Vector<3, float> translation;
        TooN::Matrix<3, 3, float> rotation;
        std::string rest;

        bool operator==(const KeyFrameValue& other) const {
            return index == other.index && translation == other.translation &&
                   TooN::norm_fro(rotation - other.rotation) == 0.0f && rest == other.rest;
        }
    };
    std::vector<KeyFrameValue> keyFrames;
    std::vector<std::pair<std::int32_t, std::string>> points;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> links;
    CovisibilityGraph::Graph graph;
    std::string forest;
    std::string edgeModel;
    std::string tfModel;
    // The map's other members as written, and what it says of itself.
    std::string rest;
    bool good = false;
    std::int32_t keyFrameCount = 0;

    bool operator==(const MapContents& other) const { return differences(other).empty(); }

    // The names of the parts that differ from `other`, space separated; empty when none does.
    std::string differences(const MapContents& other) const {
        std::string names;
        const auto note = [&names](bool same, const char* name) {
            if (!same) {
                names += names.empty() ? name : std::string(" ") + name;
            }
        };
        note(keyFrames == other.keyFrames, "keyFrames");
        note(points == other.points, "points");
        note(links == other.links, "links");
        note(graph == other.graph, "graph");
        note(forest == other.forest, "forest");
        note(edgeModel == other.edgeModel, "edgeModel");
        note(tfModel == other.tfModel, "tfModel");
        note(rest == other.rest, "rest");
        note(good == other.good, "good");
        note(keyFrameCount == other.keyFrameCount, "keyFrameCount");
        return names;
    }
};

inline MapContents contentsOf(const Map& map) {
    MapContents contents;
    for (const KeyFrame& keyFrame : map.getKeyFrames()) {
        contents.keyFrames.push_back({keyFrame.getIndex(), keyFrame.getCamFromWorld().get_translation(),
                                      keyFrame.getCamFromWorld().get_rotation().get_matrix(),
                                      recordBytesWithout(*keyFrame.getSharedData(), {"camFromWorld"})});
        for (const auto& [point, measurement] : map.getMeasurements(keyFrame)) {
            contents.links.emplace(std::make_pair(keyFrame.getIndex(), point.getIndex()), recordBytes(measurement));
        }
    }
    for (const MapPoint& point : map.getPoints()) {
        contents.points.emplace_back(point.getIndex(), point.hasData() ? recordBytes(*point.getSharedData()) : "");
    }
    // The members a map keeps to itself, reached through the names the inspecting map gives them.
    contents.graph = (map.*(&InspectedMap::covisibilityGraph)).graph();
    contents.forest = recordBytes(map.*(&InspectedMap::forest));
    if (map.getEdgeModel()) {
        contents.edgeModel = recordBytes(*map.getEdgeModel());
    }
    if (map.getTFModel()) {
        contents.tfModel = recordBytes(*map.getTFModel());
    }
    contents.rest = recordBytesWithout(map, {"covisibilityGraph", "edgeModel", "forest", "keyFrames", "mapFramePoints",
                                             "points", "tfModel"});
    contents.good = map.isGood();
    contents.keyFrameCount = map.getKeyFrameCount();
    return contents;
}

// A map read back and the map it was written from: keyframes, points, measurements, graph
// counts, forest and models equal; rotations up to the rounding of the stored form.
inline void expectReadBack(const MapContents& read, const MapContents& written, const std::string& what) {
    ASSERT_EQ(read.keyFrames.size(), written.keyFrames.size()) << what;
    for (std::size_t i = 0; i < read.keyFrames.size(); ++i) {
        const MapContents::KeyFrameValue& a = read.keyFrames[i];
        const MapContents::KeyFrameValue& b = written.keyFrames[i];
        EXPECT_EQ(a.index, b.index) << what << ": keyframe " << i;
        EXPECT_EQ(a.translation, b.translation) << what << ": keyframe " << i;
        EXPECT_LT(TooN::norm_fro(a.rotation - b.rotation), 1e-6f) << what << ": keyframe " << i;
        EXPECT_TRUE(a.rest == b.rest) << what << ": keyframe " << i;
    }
    EXPECT_TRUE(read.points == written.points) << what << ": points";
    EXPECT_TRUE(read.links == written.links) << what << ": measurements";
    EXPECT_EQ(read.graph, written.graph) << what << ": graph";
    EXPECT_TRUE(read.forest == written.forest) << what << ": forest";
    EXPECT_TRUE(read.edgeModel == written.edgeModel) << what << ": edge model";
    EXPECT_TRUE(read.tfModel == written.tfModel) << what << ": keypoint model";
}

// A map grown from handles of fixed indexes, so that every run writes it to the same bytes. Its
// forest is built again on this thread alone, from a stream of its own with the seed.
inline void growFixed(Map& map, std::size_t keyFrames, std::size_t points, std::int32_t firstIndex, unsigned seed) {
    growMap(map, withIndexes<KeyFrame>(keyFrames, firstIndex), withIndexes<MapPoint>(points, firstIndex), seed);
    std::vector<std::vector<unsigned>> images;
    for (const MapPoint& point : map.getPoints()) {
        std::vector<unsigned>& words = images.emplace_back();
        const std::vector<unsigned char>& bytes = point->descriptor;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            words.push_back(static_cast<unsigned>(bytes[i]) << 24 | static_cast<unsigned>(bytes[i + 1]) << 16 |
                            static_cast<unsigned>(bytes[i + 2]) << 8 | static_cast<unsigned>(bytes[i + 3]));
        }
    }
    RandomForest& forest = map.*(&InspectedMap::forest);
    RandomStream random(seed);
    const RandomStream::Binding binding(random);
    forest.reset(8, Map::kMapperTrees, std::numeric_limits<unsigned>::max());
    forest.add_images(images, -1);
}

}  // namespace keldra::test
