#include "engine/geometry/BFMatcher.h"

#include "engine/compute/kernels/Hamming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace keldra {

namespace {

// Offers one match to a nearest-neighbour list (best at 0, second at 1).
void offer(std::vector<Match>& list, int queryIdx, int trainIdx, float distance) {
    if (!(distance < list[1].distance)) {
        return;
    }
    if (distance < list[0].distance) {
        list[1] = list[0];
        list[0] = Match{queryIdx, trainIdx, distance};
    } else {
        list[1] = Match{queryIdx, trainIdx, distance};
    }
}

bool hasDescriptor(const FeaturePoint& point, int length) {
    return point.descriptorLength == length && point.descriptor.size() >= static_cast<std::size_t>(length);
}

// The training point at candidate position `position`, or null when either index leads
// outside its list.
const FeaturePoint* candidateAt(const std::vector<std::shared_ptr<FeaturePoint>>& train,
                                const std::vector<int>& candidates, int position, int length) {
    if (position < 0 || static_cast<std::size_t>(position) >= candidates.size()) {
        return nullptr;
    }
    const int index = candidates[static_cast<std::size_t>(position)];
    if (index < 0 || static_cast<std::size_t>(index) >= train.size()) {
        return nullptr;
    }
    const FeaturePoint* point = train[static_cast<std::size_t>(index)].get();
    return point != nullptr && hasDescriptor(*point, length) ? point : nullptr;
}

// Gives `out` `count` lists, each with at least the two places the update writes; new lists
// hold two defaults. A resize filled from a prototype list would allocate that prototype on
// every call, even when `out` already has its length.
void prepareLists(std::vector<std::vector<Match>>& out, std::size_t count) {
    out.resize(count);
    for (auto& list : out) {
        if (list.size() < 2) {
            list.resize(2);
        }
    }
}

// The distances for two layers' rows, one query row against many training rows at a call:
// none when their widths differ or have no kernel.
cmp::HammingRowsKernel kernelFor(const Layer<unsigned char>& query, const Layer<unsigned char>& train) {
    if (train.width != query.width) {
        return nullptr;
    }
    cmp::HammingRowsKernel distances = nullptr;
    if (query.width == 32) {
        distances = &cmp::hamming_distances_256;
    } else if (query.width == 64) {
        distances = &cmp::hamming_distances_512;
    }
    return distances;
}

// Offers every training row to `list` (two places or more, at their defaults) for query row r,
// in training order; the distances come a run of rows at a time.
void matchRow(cmp::HammingRowsKernel distances, const Layer<unsigned char>& query, int r,
              const Layer<unsigned char>& train, std::vector<Match>& list) {
    constexpr int kRun = 128;
    std::uint32_t run[kRun];
    const unsigned char* q = query.ptr(0, r);
    const std::size_t rowStride = static_cast<std::size_t>(train.stride) * static_cast<std::size_t>(train.channels);
    for (int first = 0; first < train.height; first += kRun) {
        const int count = std::min(kRun, train.height - first);
        distances(q, train.ptr(0, first), rowStride, static_cast<std::size_t>(count), run);
        for (int i = 0; i < count; ++i) {
            offer(list, r, first + i, static_cast<float>(run[i]));
        }
    }
}

}  // namespace

cmp::HammingKernel BFMatcher::distanceFor(int length) {
    cmp::HammingKernel distance = nullptr;
    if (length == 32) {
        distance = &cmp::hamming_distance_256;
    } else if (length == 64) {
        distance = &cmp::hamming_distance_512;
    }
    return distance;
}

void BFMatcher::knnMatch(const Layer<unsigned char>& query, const Layer<unsigned char>& train,
                         std::vector<std::vector<Match>>& out, int k) const {
    if (k < 2 && query.height > 0 && train.height > 0) {
        throw std::out_of_range("BFMatcher::knnMatch keeps two matches per query: k must be at least 2");
    }
    const cmp::HammingRowsKernel distance = kernelFor(query, train);
    const std::size_t places = k > 0 ? static_cast<std::size_t>(k) : 0;
    for (int r = 0; r < query.height; ++r) {
        out.emplace_back(places);
        if (distance != nullptr) {
            matchRow(distance, query, r, train, out.back());
        }
    }
}

void BFMatcher::knnMatchReplacing(const Layer<unsigned char>& query, const Layer<unsigned char>& train,
                                  std::vector<std::vector<Match>>& out) const {
    const cmp::HammingRowsKernel distance = kernelFor(query, train);
    // Lists past the query count wait on the calling thread for a later call with more rows, so
    // that frames whose descriptor counts go up and down allocate nothing once each count was seen.
    thread_local std::vector<std::vector<Match>> setAside;
    const auto rows = static_cast<std::size_t>(std::max(query.height, 0));
    while (out.size() > rows) {
        setAside.push_back(std::move(out.back()));
        out.pop_back();
    }
    while (out.size() < rows && !setAside.empty()) {
        out.push_back(std::move(setAside.back()));
        setAside.pop_back();
    }
    out.resize(rows);
    for (int r = 0; r < query.height; ++r) {
        std::vector<Match>& list = out[static_cast<std::size_t>(r)];
        list.assign(2, Match{});
        if (distance != nullptr) {
            matchRow(distance, query, r, train, list);
        }
    }
}

void BFMatcher::knnMatch(const std::vector<FeaturePoint>& queries,
                         const std::vector<std::shared_ptr<FeaturePoint>>& train, const std::vector<int>& candidates,
                         std::vector<std::vector<Match>>& out) const {
    if (queries.empty()) {
        return;
    }
    prepareLists(out, queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const FeaturePoint& query = queries[i];
        const int length = query.descriptorLength;
        const cmp::HammingKernel distance = distanceFor(length);
        if (distance == nullptr || !hasDescriptor(query, length)) {
            continue;
        }
        for (std::size_t j = 0; j < candidates.size(); ++j) {
            const FeaturePoint* point = candidateAt(train, candidates, static_cast<int>(j), length);
            if (point != nullptr) {
                offer(out[i], static_cast<int>(i), static_cast<int>(j),
                      static_cast<float>(distance(query.descriptor.data(), point->descriptor.data())));
            }
        }
    }
}

void BFMatcher::knnMatch(const std::vector<FeaturePoint>& queries,
                         const std::vector<std::shared_ptr<FeaturePoint>>& train, const std::vector<int>& candidates,
                         const std::vector<std::vector<int>>& perQuery, std::vector<std::vector<Match>>& out) const {
    if (queries.empty()) {
        return;
    }
    prepareLists(out, perQuery.size());
    for (std::size_t i = 0; i < perQuery.size() && i < queries.size(); ++i) {
        const FeaturePoint& query = queries[i];
        const int length = query.descriptorLength;
        const cmp::HammingKernel distance = distanceFor(length);
        if (distance == nullptr || !hasDescriptor(query, length)) {
            continue;
        }
        for (const int position : perQuery[i]) {
            const FeaturePoint* point = candidateAt(train, candidates, position, length);
            if (point != nullptr) {
                offer(out[i], static_cast<int>(i), position,
                      static_cast<float>(distance(query.descriptor.data(), point->descriptor.data())));
            }
        }
    }
}

}  // namespace keldra
