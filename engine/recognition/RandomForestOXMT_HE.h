#pragma once

#include "engine/foundation/InterestPoint.h"
#include "engine/recognition/RandomForestOXMT.h"

#include <vector>

namespace keldra {

struct OXCEntry;

// The forest of a dataset built on the device from target images (descriptor type 8, 4 trees):
// besides the votes, its classifier pairs the frame's keypoints with the targets' keypoints for
// the geometric check that follows.
class RandomForestOXMT_HE : public RandomForestOXMT {
public:
    RandomForestOXMT_HE(dType dtype, unsigned trees);
    ~RandomForestOXMT_HE() override;

    // The tree search with this forest's strict acceptance: nothing (noNode, 512) when the
    // nearest distance exceeds 45 or the ratio of the two best exceeds 0.7.
    void random_tree_search(unsigned tree, const std::vector<unsigned>& query, unsigned queryIndex, unsigned& index,
                            unsigned& distance) const;
    using RandomForestOXMT::random_tree_search;

    // Votes per target for the frame descriptors at `data` (width x height bytes, one sequence;
    // descriptor q belongs to queryPoints[q]), searched in every tree, strictly or at ratio 0.7.
    // A descriptor votes when every tree that found something found the same stored
    // descriptor; its target k then gets the pair: the target keypoint in targetMatches[k], the
    // frame keypoint in frameMatches[k] (pixel positions only) and the smallest distance found
    // in matchDistances[k]. A descriptor whose keypoint is missing from queryPoints or from its
    // target in `targets` neither votes nor pairs, so entry j of the three lists always belongs
    // to one pair.
    //
    // The three lists are resized to the target count; entries they held stay. Allocates only
    // the results; the form with `votes` fills the caller's list, so that kept lists that have
    // grown to a frame's pairs take the next frame's without allocating.
    std::vector<unsigned> classify(const unsigned char* data, int width, int height,
                                   const std::vector<InterestPoint>& queryPoints,
                                   std::vector<std::vector<InterestPoint>>& targetMatches,
                                   std::vector<std::vector<InterestPoint>>& frameMatches,
                                   std::vector<std::vector<int>>& matchDistances, const std::vector<OXCEntry>& targets,
                                   bool strictSearch) const;
    void classify(const unsigned char* data, int width, int height, const std::vector<InterestPoint>& queryPoints,
                  std::vector<std::vector<InterestPoint>>& targetMatches,
                  std::vector<std::vector<InterestPoint>>& frameMatches, std::vector<std::vector<int>>& matchDistances,
                  const std::vector<OXCEntry>& targets, bool strictSearch, std::vector<unsigned>& votes) const;
    using RandomForestOXMT::classify;

private:
    // The strict search of one tree for the descriptor at `query`.
    void strictSearch(unsigned tree, const std::uint32_t* query, unsigned& index, unsigned& distance) const;
};

}  // namespace keldra
