#pragma once

#include "engine/compute/kernels/Hamming.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Match.h"

#include <memory>
#include <vector>

namespace keldra {

// The two nearest training descriptors of every query descriptor, by exhaustive Hamming
// comparison of binary descriptors of 32 bytes (256 bits) or 64 bytes (512 bits); each query's
// length decides, and a descriptor of another length than the query's is not compared.
//
// Each query gets a nearest-neighbour list whose entry 0 is the best match and entry 1 the
// second best; an entry still at its default (-1, -1, largest float) means no match for that
// place. Training descriptors are offered in their order and comparisons are strict, so of
// equal distances the one offered first keeps the better place.
//
// No state (beyond knnMatchReplacing's per-thread spare lists): any number of threads may match
// at once, each into its own output. Nothing is allocated inside the distance loops except when
// `out` grows; knnMatchReplacing reuses the lists `out` holds, so a caller that keeps `out` from
// frame to frame allocates nothing.
class BFMatcher {
public:
    // The distance for descriptors of `length` bytes: the 256-bit count for 32, the 512-bit
    // count for 64, none for any other length (such descriptors are not compared).
    static cmp::HammingKernel distanceFor(int length);

    // For every query row, in order, appends to `out` a list of k entries holding its two
    // nearest training rows (queryIdx = query row, trainIdx = training row); `out` is not
    // cleared, and entries past the second stay at their defaults. With k below 2, at least one
    // query row and one training row, throws std::out_of_range before touching `out`.
    void knnMatch(const Layer<unsigned char>& query, const Layer<unsigned char>& train,
                  std::vector<std::vector<Match>>& out, int k) const;

    // The same matches as knnMatch with k = 2 into an empty `out`, but `out` is replaced: it
    // ends with one two-entry list per query row, and the lists it held are reset and reused
    // (lists past the query count leave `out` and are kept by the calling thread for its next
    // call that needs more). Matching frames of any sizes seen before into the same `out`
    // allocates nothing.
    void knnMatchReplacing(const Layer<unsigned char>& query, const Layer<unsigned char>& train,
                           std::vector<std::vector<Match>>& out) const;

    // Query i against the training points train[candidates[j]], j in list order; `out` is
    // resized to the number of queries (new lists hold two defaults; lists already there keep
    // their entries, so an output kept at the right length allocates nothing) and trainIdx is
    // the position j in `candidates`. Each query is compared by its own descriptor length, so
    // queries of several lengths may share one call. No queries: `out` is left alone. Positions
    // outside `train` and empty training pointers are skipped.
    void knnMatch(const std::vector<FeaturePoint>& queries, const std::vector<std::shared_ptr<FeaturePoint>>& train,
                  const std::vector<int>& candidates, std::vector<std::vector<Match>>& out) const;

    // As above, but query i meets only the candidate positions listed in perQuery[i], and `out`
    // is resized to the number of those lists. Positions outside `candidates` are skipped, as
    // are lists past the last query.
    void knnMatch(const std::vector<FeaturePoint>& queries, const std::vector<std::shared_ptr<FeaturePoint>>& train,
                  const std::vector<int>& candidates, const std::vector<std::vector<int>>& perQuery,
                  std::vector<std::vector<Match>>& out) const;
};

}  // namespace keldra
