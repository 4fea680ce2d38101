#pragma once

#include "engine/forest/RandomForest.h"
#include "engine/serialization/Serializable.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keldra {

// The classifier of a map collection: one random forest over the descriptors of all its maps,
// forest image i holding map i's descriptors, and the strength of each map (its point count
// when the forest was built). A frame's descriptors vote through the forest; each map scores its
// votes over its strength, and the best-scoring map is the one the relocaliser matches against.
//
// Built as a whole by the collection (MapCollection::buildMajorForest); nothing updates it when
// maps change later. No lock: the collection serialises builds against classifications.
//
// Record members: "majorForest" (the forest's record), "useRandomForest" (bool) and
// "strengthMap" (array of ints). Reading takes the members present and removes them; an absent
// member keeps its value. A stored classifier whose strengths are not one per forest image is
// discarded (left without forest), so that its owner builds a new one.
class ForestClassification : public Serializable {
public:
    // The forest's descriptor type (words of 256-bit descriptors), trees and rebuild limit.
    static constexpr dType kDescriptorWords = 8;
    static constexpr unsigned kTrees = 16;
    static constexpr unsigned kRebuildLimit = 1000;

    ForestClassification();
    ~ForestClassification() override;
    ForestClassification(const ForestClassification&) = default;
    ForestClassification& operator=(const ForestClassification&) = default;

    // Whether the forest stores descriptors; a classifier without any chooses map 0.
    bool hasForest() const { return majorForest.descriptorCount() > 0; }
    // Back to no forest and no strengths; the use flag stays.
    void reset();
    // Replaces the forest and the strengths: image i holds map i's descriptor words (8 a
    // descriptor), strengths[i] is map i's point count. The trees are built on the calling
    // thread while there are at most kRebuildLimit images.
    void build(const std::vector<std::vector<unsigned>>& images, std::vector<std::int32_t> strengths);

    // The map chosen for the query descriptors (8 words each, packed as the stored ones): their
    // votes through the first 16 trees, each map's votes over its strength; the highest score
    // wins, the lower index on equal scores. 0 without votes. Allocates nothing once the calling
    // thread has classified against as many images.
    int classify(const std::vector<unsigned>& query) const;
    // The choice among the maps given their votes: only a map with both a vote count and a
    // strength is scored, a map of strength 0 scores 0.
    int chooseMap(const std::vector<unsigned>& votes) const;

    const RandomForest& getMajorForest() const { return majorForest; }
    const std::vector<std::int32_t>& getStrengthMap() const { return strengthMap; }
    bool getUseRandomForest() const { return useRandomForest; }
    void setUseRandomForest(bool use) { useRandomForest = use; }

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // Throws std::runtime_error, as the forest's reader does, for a stored forest that is not
    // sound.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

private:
    RandomForest majorForest{kDescriptorWords, kTrees, kRebuildLimit};
    bool useRandomForest = false;
    std::vector<std::int32_t> strengthMap;
};

}  // namespace keldra
