#pragma once

#include "engine/planes/KNN.h"
#include "engine/planes/PointWrapper.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra {

template <typename T, typename I>
class RandomForestKNN;

// Approximate k nearest neighbours of every point of a set, from a small forest of random pivot
// trees: each tree splits the points, in a random order, among 4 pivots by nearness, down to
// leaves of at most 8 points; every point is searched in every tree along the path its own
// position takes, and the candidates met on the paths are merged. A neighbour that no tree brings
// into the query's path is missed; with at most 8 points the answer is exact.
//
// The whole forest lives only during the constructor; its product is the result list, one record
// per point (a point's number is its position in the point list). Equal distances go to the lower
// point number; a point never lists itself. A point whose position is not finite is in no tree:
// it lists no neighbour and is nobody's. Shuffles draw from the engine-wide random source.
template <>
class RandomForestKNN<float, int> {
public:
    // A search candidate.
    struct Entry {
        int point;
        float distanceSquared;
    };

    RandomForestKNN(int k, const std::vector<recon::PointWrapper<float, int>*>& points,
                    std::vector<KNN<float, int>>& result, unsigned trees);

private:
    // Lays out tree `tree` of the given point numbers at the end of `nodes`: a pre-order walk
    // with an explicit work list, so that deep trees (many coincident points) need no deep stack.
    void random_tree_creation(unsigned tree, std::vector<std::uint32_t> pointList);
    // For every run node (an inner node whose four pivots coincide), the first node below the
    // run it starts.
    void linkRuns();
    // Walks tree `tree` for point `query`, appending candidates.
    void random_tree_search(unsigned tree, unsigned query, std::vector<Entry>& candidates) const;
    void classify(int k, std::vector<KNN<float, int>>& result) const;

    float distanceSquared(std::uint32_t a, std::uint32_t b) const;

    std::uint32_t branching = 4;         // pivots, and children, per inner node
    std::uint32_t leafSize = 8;          // most points of a leaf
    std::uint32_t leafCountBits = 3;     // bits of a leaf header holding its point count - 1
    std::int32_t nullNode = -1;          // link of an empty child
    std::uint32_t leafFlag = 0x80000000u;  // set in the first word of every leaf
    float maxDistance;                   // start of every minimum search: the largest float
    // Words 0 .. T-1: each tree's root position (nullNode for a tree without points); an inner node: 4 pivot numbers, then 4 child
    // links; a leaf: leafFlag | (count - 1) << 28 | first point, then the other point numbers.
    std::vector<std::uint32_t> nodes;

    unsigned treeCount = 0;
    std::vector<float> positions;  // x, y, z of every point
    std::vector<bool> searchable;  // the point is in the trees

    // Coincident points make runs of inner nodes whose pivots all lie at one position: every
    // further point ties on all four and goes to the first child, so a tree of n coincident
    // points is n / 4 nodes deep. A search passes such a run in one step (nothing below its
    // first node can add a candidate), stopping only where its own point heads a node of the
    // run, as the step-by-step walk would.
    std::vector<std::uint32_t> runEnd;         // per word of `nodes`: for a run node, where its run ends
    std::vector<std::uint32_t> runHeadOf;      // per tree and point: the run node it is first pivot of
    static constexpr std::uint32_t kNoRun = 0;
};

}  // namespace keldra
