#include "engine/map/Relationship.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;
using Observations = Relationship<KeyFrame, MapPoint, Measurement>;

Measurement measurement(int level, float x) {
    Measurement m;
    m.level = level;
    m.rootPos = TooN::makeVector(x, x + 0.5f);
    m.desc = {static_cast<unsigned char>(level), 0xa5, 7};
    m.orientation = x * 0.25f;
    return m;
}

using MeasurementValue = std::tuple<int, float, float, std::vector<unsigned char>, float>;

MeasurementValue valueOf(const Measurement& m) {
    return {m.level, m.rootPos[0], m.rootPos[1], m.desc, m.orientation};
}

// A link as (keyframe payload, point payload, measurement); the index's entries as payloads.
using Link = std::tuple<const KeyFrameData*, const MapPointData*, MeasurementValue>;

Link link(const KeyFrame& k, const MapPoint& p, const Measurement& m) {
    return {k.getSharedData().get(), p.getSharedData().get(), valueOf(m)};
}

// The links of one direction; `toLink` turns (outer key, inner key, measurement) into a link.
template <typename Outer, typename ToLink>
std::set<Link> linksOf(const Outer& outer, ToLink toLink) {
    std::set<Link> links;
    for (const auto& [first, inner] : outer) {
        for (const auto& [second, m] : inner) {
            links.insert(toLink(first, second, m));
        }
    }
    return links;
}

std::set<Link> directLinks(const Observations& index) {
    return linksOf(index.directMap(), [](const KeyFrame& k, const MapPoint& p, const Measurement& m) { return link(k, p, m); });
}

std::set<Link> reverseLinks(const Observations& index) {
    return linksOf(index.reverseMap(), [](const MapPoint& p, const KeyFrame& k, const Measurement& m) { return link(k, p, m); });
}

std::set<const KeyFrameData*> keyFrameEntries(const Observations& index) {
    std::set<const KeyFrameData*> entries;
    for (const auto& entry : index.directMap()) {
        entries.insert(entry.first.getSharedData().get());
    }
    return entries;
}

std::set<const MapPointData*> pointEntries(const Observations& index) {
    std::set<const MapPointData*> entries;
    for (const auto& entry : index.reverseMap()) {
        entries.insert(entry.first.getSharedData().get());
    }
    return entries;
}

// Everything the index holds, its invariant checked on the way.
struct Contents {
    std::set<Link> links;
    std::set<const KeyFrameData*> keyFrames;
    std::set<const MapPointData*> points;

    bool operator==(const Contents& other) const {
        return links == other.links && keyFrames == other.keyFrames && points == other.points;
    }
};

void PrintTo(const Contents& contents, std::ostream* out) {
    *out << contents.links.size() << " links, " << contents.keyFrames.size() << " keyframe entries, "
         << contents.points.size() << " point entries";
}

Contents contentsOf(const Observations& index) {
    const std::set<Link> links = directLinks(index);
    EXPECT_EQ(reverseLinks(index), links) << "the two directions differ";
    return {links, keyFrameEntries(index), pointEntries(index)};
}

// ---------------------------------------------------------------------------------------------
// Links

TEST(Relationship, KeepsEveryLinkInBothDirectionsAndLeavesEmptyEntries) {
    Observations index;
    const KeyFrame k1;
    const KeyFrame k2;
    const MapPoint p;
    const Measurement m1 = measurement(1, 10.0f);
    const Measurement m2 = measurement(2, 20.0f);
    EXPECT_TRUE(index.insert(k1, p, m1));
    EXPECT_TRUE(index.insert(k2, p, m2));
    EXPECT_EQ(contentsOf(index), (Contents{{link(k1, p, m1), link(k2, p, m2)},
                                           {k1.getSharedData().get(), k2.getSharedData().get()},
                                           {p.getSharedData().get()}}));
    ASSERT_EQ(index.reverseMap().at(p).size(), 2u);

    // Adding it again replaces the measurement both ways and is no new link.
    const Measurement m3 = measurement(3, 30.0f);
    EXPECT_FALSE(index.insert(k1, p, m3));
    EXPECT_EQ(contentsOf(index).links, (std::set<Link>{link(k1, p, m3), link(k2, p, m2)}));
    EXPECT_FALSE(index.insert(k1, p, m1));

    index.erase(k1);
    EXPECT_EQ(contentsOf(index),
              (Contents{{link(k2, p, m2)}, {k2.getSharedData().get()}, {p.getSharedData().get()}}));

    // The point keeps an empty entry after its only keyframe went; erasing the point removes it.
    index.erase(k2);
    EXPECT_EQ(contentsOf(index), (Contents{{}, {}, {p.getSharedData().get()}}));
    EXPECT_TRUE(index.reverseMap().at(p).empty());
    index.erase(p);
    EXPECT_EQ(contentsOf(index), Contents{});
}

TEST(Relationship, ErasingOneLinkLeavesBothEntries) {
    Observations index;
    const KeyFrame k;
    const MapPoint p;
    const MapPoint q;
    index.insert(k, p, measurement(0, 1.0f));
    index.insert(k, q, measurement(1, 2.0f));
    index.erase(k, p);
    EXPECT_EQ(contentsOf(index), (Contents{{link(k, q, measurement(1, 2.0f))},
                                           {k.getSharedData().get()},
                                           {p.getSharedData().get(), q.getSharedData().get()}}));
    index.erase(q);
    EXPECT_EQ(contentsOf(index), (Contents{{}, {k.getSharedData().get()}, {p.getSharedData().get()}}));
    EXPECT_TRUE(index.directMap().at(k).empty());
}

TEST(Relationship, AbsentKeyFramesPointsAndLinksEraseToNothing) {
    const KeyFrame k1;
    const KeyFrame k2;
    const KeyFrame stranger;
    const MapPoint p1;
    const MapPoint p2;
    const MapPoint unknown;
    Observations index;
    index.insert(k1, p1, measurement(0, 1.0f));
    index.insert(k2, p2, measurement(1, 2.0f));
    const Contents before = contentsOf(index);
    const std::vector<std::pair<const char*, std::function<void(Observations&)>>> erasures{
        {"unknown keyframe", [&](Observations& o) { o.erase(stranger); }},
        {"unknown point", [&](Observations& o) { o.erase(unknown); }},
        {"unknown keyframe and point", [&](Observations& o) { o.erase(stranger, unknown); }},
        {"known keyframe, unknown point", [&](Observations& o) { o.erase(k1, unknown); }},
        {"unknown keyframe, known point", [&](Observations& o) { o.erase(stranger, p1); }},
        {"both known, not linked", [&](Observations& o) { o.erase(k1, p2); }},
    };
    for (const auto& [name, erase] : erasures) {
        SCOPED_TRACE(name);
        Observations copy = index;
        erase(copy);
        EXPECT_EQ(contentsOf(copy), before);
    }
}

TEST(Relationship, HandlesOverOnePayloadAreOneKey) {
    Observations index;
    const KeyFrame k;
    const MapPoint p;
    const MapPoint secondHandle(p.getSharedData());
    ASSERT_NE(secondHandle.getIndex(), p.getIndex());
    EXPECT_TRUE(index.insert(k, p, measurement(0, 1.0f)));
    EXPECT_FALSE(index.insert(k, secondHandle, measurement(2, 5.0f)));
    EXPECT_EQ(contentsOf(index).links, (std::set<Link>{link(k, p, measurement(2, 5.0f))}));
    index.erase(secondHandle);
    EXPECT_EQ(contentsOf(index), (Contents{{}, {k.getSharedData().get()}, {}}));
}

// Random inserts and erasures against a model of links and entries.
TEST(Relationship, FollowsAModelThroughRandomEdits) {
    std::vector<KeyFrame> keyFrames(5);
    std::vector<MapPoint> points(8);
    std::mt19937 random(77);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> whichKeyFrame(0, 4);
    std::uniform_int_distribution<int> whichPoint(0, 7);
    std::map<std::pair<int, int>, int> modelLinks;  // (keyframe, point) -> level
    std::set<int> modelKeyFrames;
    std::set<int> modelPoints;
    Observations index;
    for (int step = 0; step < 2000; ++step) {
        const int k = whichKeyFrame(random);
        const int p = whichPoint(random);
        const int op = kind(random);
        if (op < 6) {
            const bool isNew = modelLinks.count({k, p}) == 0;
            modelLinks[{k, p}] = step;
            modelKeyFrames.insert(k);
            modelPoints.insert(p);
            ASSERT_EQ(index.insert(keyFrames[k], points[p], measurement(step, 1.0f)), isNew) << step;
        } else if (op == 6) {
            for (auto it = modelLinks.begin(); it != modelLinks.end();) {
                it = it->first.first == k ? modelLinks.erase(it) : std::next(it);
            }
            modelKeyFrames.erase(k);
            index.erase(keyFrames[k]);
        } else if (op == 7) {
            for (auto it = modelLinks.begin(); it != modelLinks.end();) {
                it = it->first.second == p ? modelLinks.erase(it) : std::next(it);
            }
            modelPoints.erase(p);
            index.erase(points[p]);
        } else {
            modelLinks.erase({k, p});
            index.erase(keyFrames[k], points[p]);
        }
        Contents expected;
        for (const auto& [key, level] : modelLinks) {
            expected.links.insert(link(keyFrames[key.first], points[key.second], measurement(level, 1.0f)));
        }
        for (int i : modelKeyFrames) {
            expected.keyFrames.insert(keyFrames[i].getSharedData().get());
        }
        for (int i : modelPoints) {
            expected.points.insert(points[i].getSharedData().get());
        }
        ASSERT_EQ(contentsOf(index), expected) << "step " << step << " op " << op;
    }
}

// ---------------------------------------------------------------------------------------------
// Records

// The map's keyframe and point lists and its observation index, as one record: whether the
// index read back shares its payloads with the lists. `observationsFirst` converts the index
// before the lists, so that its handles carry the records.
class ObservedScene : public Serializable {
public:
    void toCompositeData(Composite& composite, SerializerCache& cache) const override {
        if (observationsFirst) {
            composite["mapFramePoints"].copyFrom(observations, cache);
        }
        putMember(composite, "keyFrames", keyFrames, cache);
        putMember(composite, "points", points, cache);
        if (!observationsFirst) {
            composite["mapFramePoints"].copyFrom(observations, cache);
        }
    }
    void fromCompositeData(Composite& composite, SerializerCache& cache) override {
        takeMember(composite, "keyFrames", keyFrames, cache);
        takeMember(composite, "points", points, cache);
        composite.at("mapFramePoints").copyTo(observations, cache);
    }

    bool observationsFirst = false;
    std::vector<KeyFrame> keyFrames;
    std::vector<MapPoint> points;
    Observations observations;
};

// Four keyframes, six points; keyframe 3 sees nothing and point 5 is seen by none.
ObservedScene makeScene() {
    ObservedScene scene;
    scene.keyFrames.resize(4);
    scene.points.resize(6);
    for (std::size_t i = 0; i < scene.keyFrames.size(); ++i) {
        scene.keyFrames[i].setCamFromWorld(
            TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(static_cast<float>(i), 0.0f, 1.0f)));
    }
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        scene.points[i].setWorldPos(TooN::makeVector(static_cast<float>(i), 2.0f, 3.0f));
    }
    const std::vector<std::pair<int, int>> seen{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 4}};
    for (const auto& [k, p] : seen) {
        scene.observations.insert(scene.keyFrames[static_cast<std::size_t>(k)], scene.points[static_cast<std::size_t>(p)],
                                  measurement(k * 10 + p, static_cast<float>(k) + 0.1f * static_cast<float>(p)));
    }
    return scene;
}

// A link by the stored indexes of its keyframe and point.
using IndexedLink = std::tuple<std::int32_t, std::int32_t, MeasurementValue>;

std::set<IndexedLink> indexedLinks(const Observations& index) {
    std::set<IndexedLink> links;
    for (const auto& [keyFrame, seen] : index.directMap()) {
        for (const auto& [point, m] : seen) {
            links.emplace(keyFrame.getIndex(), point.getIndex(), valueOf(m));
        }
    }
    return links;
}

TEST(RelationshipRecord, ReadBackWithTheListsItSharesTheirPayloads) {
    for (const bool observationsFirst : {false, true}) {
        SCOPED_TRACE(observationsFirst);
        ObservedScene written = makeScene();
        written.observationsFirst = observationsFirst;
        ObservedScene read;
        ASSERT_TRUE(test::throughBinaryStream(written, read));
        ASSERT_EQ(read.keyFrames.size(), 4u);
        ASSERT_EQ(read.points.size(), 6u);

        EXPECT_EQ(indexedLinks(read.observations), indexedLinks(written.observations));
        const Contents contents = contentsOf(read.observations);
        EXPECT_EQ(contents.links.size(), 8u);
        std::set<const KeyFrameData*> listedKeyFrames;
        for (const KeyFrame& keyFrame : read.keyFrames) {
            listedKeyFrames.insert(keyFrame.getSharedData().get());
        }
        std::set<const MapPointData*> listedPoints;
        for (const MapPoint& point : read.points) {
            listedPoints.insert(point.getSharedData().get());
        }
        // Keyframe 3 and point 5 have no entry; every other one is the listed payload.
        EXPECT_EQ(contents.keyFrames,
                  (std::set<const KeyFrameData*>{read.keyFrames[0].getSharedData().get(),
                                                 read.keyFrames[1].getSharedData().get(),
                                                 read.keyFrames[2].getSharedData().get()}));
        for (const MapPointData* point : contents.points) {
            EXPECT_EQ(listedPoints.count(point), 1u);
        }
        EXPECT_EQ(contents.points.size(), 5u);
        // The payloads are the stored ones (the poses told the keyframes apart).
        for (const auto& entry : read.observations.directMap()) {
            const auto same = std::find_if(written.keyFrames.begin(), written.keyFrames.end(), [&](const KeyFrame& k) {
                return k.getIndex() == entry.first.getIndex();
            });
            ASSERT_NE(same, written.keyFrames.end());
            EXPECT_EQ(entry.first->camFromWorld.get_translation(), (*same)->camFromWorld.get_translation());
        }
    }
}

// `record` read into `target` as a stream reads it after its tree: handles registered first.
void readRecord(Serializable& target, Composite record) {
    BinaryInputStream noBytes(nullptr, 0);
    Variant root = Variant::makeComposite(std::move(record));
    noBytes.initializeCache(root);
    target.fromCompositeData(root.asComposite(), noBytes.getCache());
}

Composite compositeOf(const Serializable& record, SerializerCache& cache) {
    Composite composite;
    record.toCompositeData(composite, cache);
    return composite;
}

Variant& item(Variant& array, std::size_t i) {
    return array.asArray().at(i);
}

TEST(RelationshipRecord, AMalformedRecordLeavesTheIndexAsItWas) {
    const ObservedScene scene = makeScene();
    // Entry 0 of "directMap" is [keyframe, links]; each link is [point, measurement].
    const std::vector<std::pair<const char*, std::function<void(Composite&)>>> cases{
        {"no directMap", [](Composite& r) { r.erase("directMap"); }},
        {"directMap no array", [](Composite& r) { r["directMap"] = Variant(1); }},
        {"entry no array", [](Composite& r) { item(r["directMap"], 1) = Variant::makeComposite(); }},
        {"entry of one item", [](Composite& r) { item(r["directMap"], 1).asArray().pop_back(); }},
        {"entry of three items", [](Composite& r) { item(r["directMap"], 1).asArray().push_back(Variant(1)); }},
        {"keyframe no composite", [](Composite& r) { item(item(r["directMap"], 0), 0) = Variant(2); }},
        {"links no array", [](Composite& r) { item(item(r["directMap"], 0), 1) = Variant::makeComposite(); }},
        {"link no array", [](Composite& r) { item(item(item(r["directMap"], 0), 1), 1) = Variant(3); }},
        {"link of one item", [](Composite& r) { item(item(item(r["directMap"], 0), 1), 1).asArray().pop_back(); }},
        {"point no composite", [](Composite& r) { item(item(item(item(r["directMap"], 0), 1), 1), 0) = Variant(4); }},
        {"measurement no composite",
         [](Composite& r) { item(item(item(item(r["directMap"], 0), 1), 1), 1) = Variant::makeArray(); }},
        {"keyframe record refused",
         [](Composite& r) { item(item(r["directMap"], 2), 0).asComposite().erase("frameIndex"); }},
        {"point record refused",
         [](Composite& r) { item(item(item(item(r["directMap"], 2), 1), 0), 0).asComposite()["pointIndex"] = Variant(-1); }},
        {"keyframe pose no rotation",
         [](Composite& r) {
             Variant& data = item(item(r["directMap"], 1), 0).asComposite()["frameData"].asHandle().second.at(0);
             data.asComposite()["camFromWorld"].asComposite()["rotation"] = Variant(TooN::Matrix<3, 3, float>(TooN::Zeros));
         }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        SerializerCache cache;
        Composite record = compositeOf(scene.observations, cache);
        spoil(record);
        Observations index;
        const KeyFrame k;
        const MapPoint p;
        index.insert(k, p, measurement(1, 1.0f));
        index.erase(k);
        index.insert(k, MapPoint(), measurement(2, 2.0f));
        const Contents before = contentsOf(index);
        EXPECT_THROW(readRecord(index, record), std::out_of_range);
        EXPECT_EQ(contentsOf(index), before);
    }
}

// A stream read along a template always finds "directMap" (the template's, if not stored); one
// read as stored may lack it.
TEST(RelationshipRecord, AStreamWithoutTheIndexFailsAndLeavesItAsItWas) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    Variant stored = Variant::makeComposite({{"points", Variant(3)}});
    writer << stored;
    ASSERT_TRUE(writer.good());
    Observations index;
    index.insert(KeyFrame(), MapPoint(), measurement(1, 1.0f));
    const Contents before = contentsOf(index);
    std::istringstream in(out.str());
    BinaryInputStream reader(in);
    reader.setTemplateMode(DeserializerStream::NoTemplate);
    reader >> index;
    EXPECT_FALSE(reader.good());
    EXPECT_EQ(contentsOf(index), before);
}

TEST(RelationshipRecord, ReadingReplacesEveryLinkOfBothDirections) {
    Observations index;
    index.insert(KeyFrame(), MapPoint(), measurement(1, 1.0f));
    index.insert(KeyFrame(), MapPoint(), measurement(2, 2.0f));
    Observations stored;
    const KeyFrame k;
    const MapPoint p;
    stored.insert(k, p, measurement(3, 3.0f));
    ASSERT_TRUE(test::throughBinaryStream(stored, index));
    ASSERT_EQ(index.directMap().size(), 1u);
    ASSERT_EQ(index.reverseMap().size(), 1u);
    EXPECT_EQ(index.directMap().begin()->first.getIndex(), k.getIndex());
    EXPECT_EQ(index.reverseMap().begin()->first.getIndex(), p.getIndex());
    EXPECT_EQ(indexedLinks(index), indexedLinks(stored));
    EXPECT_EQ(contentsOf(index).links.size(), 1u);
}

TEST(RelationshipRecord, AKeyFrameOrPointStoredTwiceKeepsItsFirstEntry) {
    const KeyFrame k1;
    const KeyFrame k2;
    const MapPoint p1;
    const MapPoint p2;
    Observations first;
    first.insert(k1, p1, measurement(1, 1.0f));
    Observations second;
    second.insert(k1, p2, measurement(2, 2.0f));
    second.insert(k2, p1, measurement(3, 3.0f));

    // One pass: the repeated handles carry only their index and resolve to the first's payload.
    SerializerCache cache;
    Composite record = compositeOf(first, cache);
    const Composite more = compositeOf(second, cache);
    Variant extraPoint;
    extraPoint.copyFrom(p1, cache);
    Variant extraMeasurement;
    extraMeasurement.copyFrom(measurement(4, 4.0f), cache);
    std::vector<Variant>& entries = record["directMap"].asArray();
    for (const Variant& entry : more.at("directMap").asArray()) {
        entries.push_back(entry);
    }
    Variant& k2Links = entries.back().asArray().at(1);
    ASSERT_EQ(k2Links.asArray().size(), 1u);
    k2Links.asArray().push_back(Variant::makeArray({extraPoint, extraMeasurement}));

    Observations read;
    readRecord(read, record);
    std::set<std::tuple<std::int32_t, std::int32_t, int>> links;
    for (const auto& [keyFrame, seen] : read.directMap()) {
        for (const auto& [point, m] : seen) {
            links.emplace(keyFrame.getIndex(), point.getIndex(), m.level);
        }
    }
    EXPECT_EQ(links, (std::set<std::tuple<std::int32_t, std::int32_t, int>>{{k1.getIndex(), p1.getIndex(), 1},
                                                                           {k2.getIndex(), p1.getIndex(), 3}}));
    EXPECT_EQ(contentsOf(read).links.size(), 2u);
}

TEST(RelationshipRecord, LinksOfPointsWithoutPayloadAreDropped) {
    Observations written;
    const KeyFrame k;
    const MapPoint p;
    written.insert(k, MapPoint(nullptr), measurement(1, 1.0f));
    written.insert(k, p, measurement(2, 2.0f));
    written.insert(KeyFrame(), MapPoint(nullptr), measurement(3, 3.0f));
    ASSERT_EQ(written.directMap().at(k).size(), 2u);
    Observations read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(indexedLinks(read), (std::set<IndexedLink>{{k.getIndex(), p.getIndex(), valueOf(measurement(2, 2.0f))}}));
    EXPECT_EQ(read.directMap().size(), 2u);
    EXPECT_EQ(read.reverseMap().size(), 1u);
}

}  // namespace
}  // namespace keldra
