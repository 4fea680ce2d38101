#include "engine/map/ForestClassification.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/Variant.h"

#include <algorithm>
#include <utility>

namespace keldra {

ForestClassification::ForestClassification() = default;

ForestClassification::~ForestClassification() = default;

void ForestClassification::reset() {
    majorForest.reset(kDescriptorWords, kTrees, kRebuildLimit);
    strengthMap.clear();
}

void ForestClassification::build(const std::vector<std::vector<unsigned>>& images, std::vector<std::int32_t> strengths) {
    reset();
    strengthMap = std::move(strengths);
    majorForest.add_images(images, -1);
}

int ForestClassification::classify(const std::vector<unsigned>& query) const {
    // Per thread: relocalisers of several collections may classify at once.
    thread_local std::vector<unsigned> votes;
    votes.clear();
    majorForest.classify(query, votes, kTrees);
    return chooseMap(votes);
}

int ForestClassification::chooseMap(const std::vector<unsigned>& votes) const {
    const std::size_t scored = std::min(votes.size(), strengthMap.size());
    int best = 0;
    float bestScore = 0.0f;
    for (std::size_t i = 0; i < scored; ++i) {
        // A map without points has no votes either; it scores 0 rather than 0/0, which would
        // win as a first map and never lose.
        const float score =
            strengthMap[i] > 0 ? static_cast<float>(votes[i]) / static_cast<float>(strengthMap[i]) : 0.0f;
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void ForestClassification::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "majorForest", majorForest, cache);
    putMember(composite, "useRandomForest", useRandomForest, cache);
    putMember(composite, "strengthMap", strengthMap, cache);
}

void ForestClassification::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "majorForest", majorForest, cache);
    takeMember(composite, "useRandomForest", useRandomForest, cache);
    takeMember(composite, "strengthMap", strengthMap, cache);
    // Scores divide each image's votes by its strength: strengths that do not pair with the
    // images would score one map by another's point count.
    if (strengthMap.size() != majorForest.imageCount()) {
        reset();
    }
}

}  // namespace keldra
