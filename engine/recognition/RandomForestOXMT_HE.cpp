/*
 * Matches a frame's descriptors against a forest of target descriptors and turns the matches into
 * votes and keypoint pairs per target. Each frame descriptor is searched in every tree, either
 * with the strict test here or with the base searchTree at ratio 0.7. A descriptor counts only
 * when every tree that found something found the same stored descriptor. That stored index is then
 * split into a target and a keypoint within it using descriptors_split.
 */
#include "engine/recognition/RandomForestOXMT_HE.h"

#include "engine/recognition/OXCEntry.h"

#include <algorithm>
#include <array>

namespace keldra {

namespace {

constexpr unsigned kStrictMaxDistance = 45;
constexpr double kStrictRatio = 0.7;
constexpr float kRatio = 0.7f;

}  // namespace

RandomForestOXMT_HE::RandomForestOXMT_HE(dType type, unsigned trees) : RandomForestOXMT(type, trees) {}

RandomForestOXMT_HE::~RandomForestOXMT_HE() = default;

void RandomForestOXMT_HE::strictSearch(unsigned tree, const std::uint32_t* query, unsigned& index,
                                       unsigned& dist) const {
    // best is the stored descriptor found; d1 and d2 are the two distances that descend reports
    // for it and its rival.
    unsigned best, d1, d2;
    descend(tree, query, best, d1, d2);
    // 0 / 0 is not a number and passes the ratio part.
    if (d1 > kStrictMaxDistance ||
        static_cast<double>(static_cast<float>(d1) / static_cast<float>(d2)) > kStrictRatio) {
        index = noNode;
        dist = rejectedDistance;
        return;
    }
    index = best;
    dist = d1;
}

void RandomForestOXMT_HE::random_tree_search(unsigned tree, const std::vector<unsigned>& query, unsigned queryIndex,
                                             unsigned& index, unsigned& dist) const {
    index = noNode;
    dist = rejectedDistance;
    const std::size_t words = static_cast<std::size_t>(dtype);
    // The descriptor at queryIndex occupies words entries. With 8 words, index 2 needs
    // query.size() of at least 24.
    if (descriptors.empty() || tree >= treeCount() || (static_cast<std::size_t>(queryIndex) + 1) * words > query.size()) {
        return;
    }
    strictSearch(tree, &query[queryIndex * words], index, dist);
}

std::vector<unsigned> RandomForestOXMT_HE::classify(const unsigned char* data, int width, int height,
                                                    const std::vector<InterestPoint>& queryPoints,
                                                    std::vector<std::vector<InterestPoint>>& targetMatches,
                                                    std::vector<std::vector<InterestPoint>>& frameMatches,
                                                    std::vector<std::vector<int>>& matchDistances,
                                                    const std::vector<OXCEntry>& targets, bool strictSearching) const {
    std::vector<unsigned> votes;
    classify(data, width, height, queryPoints, targetMatches, frameMatches, matchDistances, targets, strictSearching,
             votes);
    return votes;
}

void RandomForestOXMT_HE::classify(const unsigned char* data, int width, int height,
                                   const std::vector<InterestPoint>& queryPoints,
                                   std::vector<std::vector<InterestPoint>>& targetMatches,
                                   std::vector<std::vector<InterestPoint>>& frameMatches,
                                   std::vector<std::vector<int>>& matchDistances, const std::vector<OXCEntry>& targets,
                                   bool strictSearching, std::vector<unsigned>& votes) const {
    const std::size_t targetCount = descriptors_split.size();
    // Votes are reset on every call, while the three lists are only resized, so any pairs they
    // already hold stay.
    votes.assign(targetCount, 0);
    targetMatches.resize(targetCount);
    frameMatches.resize(targetCount);
    matchDistances.resize(targetCount);
    // A null frame counts as no descriptors.
    const unsigned queries = data == nullptr ? 0 : frameDescriptorCount(width, height);
    if (descriptors.empty() || queries == 0) {
        return;
    }

    const std::size_t words = static_cast<std::size_t>(dtype);
    const unsigned trees = treeCount();
    std::array<std::uint32_t, kMaxDescriptorWords> query;
    for (unsigned q = 0; q < queries; ++q) {
        // Frame descriptors lie back to back, each words*4 bytes long. With 8 words, descriptor 3
        // starts at byte 96.
        packWords(data + q * words * 4, words, query.data());
        unsigned found = noNode;
        bool agreed = true;
        unsigned nearest = rejectedDistance;
        // The loop stops at the first disagreement. Trees answering 7, none, 7 agree on 7; trees
        // answering 7 then 9 drop the descriptor.
        for (unsigned t = 0; t < trees && agreed; ++t) {
            unsigned index = noNode, dist = rejectedDistance;
            if (strictSearching) {
                strictSearch(t, query.data(), index, dist);
            } else {
                searchTree(t, query.data(), kRatio, index, dist);
            }
            if (index == noNode) {
                continue;
            }
            agreed = found == noNode || found == index;
            found = index;
            nearest = std::min(nearest, dist);
        }
        if (found == noNode || !agreed) {
            continue;
        }
        const unsigned k = imageOf(found);
        // descriptors_split[k-1] is subtracted to get the position within the target. With split
        // {100, 250} and found 130 in target 1, the keypoint is 30.
        const unsigned keypoint = found - (k == 0 ? 0u : descriptors_split[k - 1]);
        // An index with no matching keypoint neither votes nor pairs, which keeps the three lists
        // aligned entry by entry.
        if (q >= queryPoints.size() || k >= targets.size() || keypoint >= targets[k].keypoints.size()) {
            continue;
        }
        ++votes[k];
        targetMatches[k].emplace_back();
        targetMatches[k].back().coordsPixel = targets[k].keypoints[keypoint].coordsPixel;
        frameMatches[k].emplace_back();
        frameMatches[k].back().coordsPixel = queryPoints[q].coordsPixel;
        // nearest is the smallest distance over all the trees that agreed.
        matchDistances[k].push_back(static_cast<int>(nearest));
    }
}

}  // namespace keldra
