/*
 * Finds approximate k nearest neighbours by building several random pivot trees into one flat word
 * array and then querying every point in every tree. The constructor copies the positions into
 * `positions` and marks the searchable points. For each tree it reshuffles the order with the
 * engine-wide source and lays the tree out at the end of `nodes`. linkRuns must run after every
 * tree exists, because it resolves runs of coincident pivots from the end of `nodes` backwards.
 * classify then walks each query through all trees using `nodes`, `runEnd` and `runHeadOf`, sorts
 * and deduplicates the candidates, and fills the k slots. All distances are squared.
 */
#include "engine/planes/RandomForestKNN.h"

#include "engine/foundation/OXRandGen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace keldra {

namespace {

// Point numbers are stored in the low 28 bits of a leaf's first word.
constexpr std::uint32_t kLargestPointNumber = (1u << 28) - 1;

// Marks a run node in `runEnd` until its end is known.
constexpr std::uint32_t kRunPending = std::numeric_limits<std::uint32_t>::max();

}  // namespace

RandomForestKNN<float, int>::RandomForestKNN(int k, const std::vector<recon::PointWrapper<float, int>*>& points,
                                             std::vector<KNN<float, int>>& result, unsigned trees)
    : maxDistance(std::numeric_limits<float>::max()) {
    nodes.clear();
    const std::size_t count = points.size();
    positions.resize(3 * count);
    // Only points numbered up to kLargestPointNumber can enter, since a leaf header keeps its
    // first point number in 28 bits.
    searchable.assign(count, false);
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = points[i]->pos();
        positions[3 * i] = p[0];
        positions[3 * i + 1] = p[1];
        positions[3 * i + 2] = p[2];
        // A position that is not finite has no distance to sort by; such a point stays out.
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && i <= kLargestPointNumber) {
            searchable[i] = true;
            order.push_back(static_cast<std::uint32_t>(i));
        }
    }

    const std::size_t n = order.size();
    treeCount = trees;
    nodes.assign(trees, static_cast<std::uint32_t>(nullNode));
    // Indexed as tree * count + point number, so each tree keeps its own run-head record for each
    // point.
    runHeadOf.assign(static_cast<std::size_t>(trees) * count, static_cast<std::uint32_t>(nullNode));
    for (unsigned t = 0; t < trees; ++t) {
        if (n > 1) {
            for (std::size_t p = 0; p + 1 < n; ++p) {
                // A random swap partner is taken from the not yet placed part, in Fisher-Yates
                // fashion. Each tree continues the shuffle from the previous tree's order, because
                // random_tree_creation receives a copy.
                const std::size_t d = static_cast<std::size_t>(OXRandGen::draw()) % (n - p);
                if (d != 0) {
                    std::swap(order[p], order[p + d]);
                }
            }
        }
        if (n > 0) {
            // The root is recorded before building, because the tree's first node is laid out at
            // the current end of `nodes`.
            nodes[t] = static_cast<std::uint32_t>(nodes.size());
            random_tree_creation(t, order);
        }
    }
    // Run ends can only be resolved once every tree's words exist.
    linkRuns();
    classify(k, result);
}

float RandomForestKNN<float, int>::distanceSquared(std::uint32_t a, std::uint32_t b) const {
    const float dx = positions[3 * a] - positions[3 * b];
    const float dy = positions[3 * a + 1] - positions[3 * b + 1];
    const float dz = positions[3 * a + 2] - positions[3 * b + 2];
    return dx * dx + dy * dy + dz * dz;
}

void RandomForestKNN<float, int>::random_tree_creation(unsigned tree, std::vector<std::uint32_t> pointList) {
    // A list still to be laid out: its points from `offset` on.
    struct Pending {
        std::vector<std::uint32_t> points;
        std::size_t offset;
        std::size_t parentLink;  // the word to receive this subtree's position; none for the root
    };
    // The root has no parent word, because its position was already written into its tree's root
    // slot.
    constexpr std::size_t kRoot = std::numeric_limits<std::size_t>::max();
    const std::size_t pointCount = searchable.size();
    const auto samePosition = [this](std::uint32_t a, std::uint32_t b) {
        return positions[3 * a] == positions[3 * b] && positions[3 * a + 1] == positions[3 * b + 1] &&
               positions[3 * a + 2] == positions[3 * b + 2];
    };

    std::vector<Pending> work;
    work.push_back({std::move(pointList), 0, kRoot});
    while (!work.empty()) {
        Pending item = std::move(work.back());
        work.pop_back();
        // Pre-order layout: this node begins at the current end of `nodes`, and the parent's link
        // word is patched to point here.
        const std::size_t position = nodes.size();
        if (item.parentLink != kRoot) {
            nodes[item.parentLink] = static_cast<std::uint32_t>(position);
        }
        const std::uint32_t* list = item.points.data() + item.offset;
        const std::size_t size = item.points.size() - item.offset;
        if (size <= leafSize) {
            if (size > 0) {
                // Bits 28..30 hold the point count - 1, bit 31 is leafFlag, and bits 0..27 hold
                // the first point; e.g. 5 points put 4 << 28 into the header.
                const std::uint32_t countBits = static_cast<std::uint32_t>(size - 1) << (31 - leafCountBits);
                nodes.push_back(leafFlag | countBits | list[0]);
                // The remaining size - 1 point numbers follow the header, one word each.
                nodes.insert(nodes.end(), list + 1, list + size);
            }
            continue;
        }
        // The list's first four points (random, because of the shuffle) become the pivots,
        // followed by four child links set to nullNode until the children are built.
        nodes.insert(nodes.end(), list, list + branching);
        nodes.insert(nodes.end(), branching, static_cast<std::uint32_t>(nullNode));
        // New words get kNoRun = 0. 0 can never be a real run end, because word 0 is always a root
        // slot.
        runEnd.resize(nodes.size(), kNoRun);

        if (samePosition(list[0], list[1]) && samePosition(list[0], list[2]) && samePosition(list[0], list[3])) {
            // Every further point is as near to one pivot as to another: all go to the first.
            runEnd[position] = kRunPending;
            // Records which run node the first pivot heads in this tree, so the search can stop
            // there for that point.
            runHeadOf[static_cast<std::size_t>(tree) * pointCount + list[0]] = static_cast<std::uint32_t>(position);
            // All remaining points go to the first child as the same vector with a larger offset,
            // without being copied.
            work.push_back({std::move(item.points), item.offset + branching, position + branching});
            continue;
        }

        std::vector<std::uint32_t> children[4];
        for (std::size_t i = branching; i < size; ++i) {
            float nearest = maxDistance;
            std::uint32_t chosen = 0;
            for (std::uint32_t pivot = 0; pivot < branching; ++pivot) {
                const float d = distanceSquared(list[i], list[pivot]);
                // The strict < leaves a tie with the lower pivot, and a point whose distances
                // never drop below maxDistance stays with pivot 0.
                if (d < nearest) {
                    nearest = d;
                    chosen = pivot;
                }
            }
            children[chosen].push_back(list[i]);
        }
        // Children are laid out in pivot order: the last pushed is built first.
        for (std::uint32_t i = branching; i-- > 0;) {
            if (!children[i].empty()) {
                // The link word of child i lies at position + branching + i.
                work.push_back({std::move(children[i]), 0, position + branching + i});
            }
        }
    }
}

void RandomForestKNN<float, int>::linkRuns() {
    runEnd.resize(nodes.size(), kNoRun);
    // Children lie after their parents, so a run is resolved from its bottom up.
    for (std::size_t position = nodes.size(); position-- > 0;) {
        if (runEnd[position] != kRunPending) {
            continue;
        }
        // A run node's only child is its first child, reached through link word position +
        // branching.
        const std::uint32_t child = nodes[position + branching];
        // Because children lie after their parents, a child run node is already resolved and its
        // end is inherited. E.g. run nodes at 10 and 18 above an ordinary node at 26: 18 gets 26,
        // then 10 takes 26 from 18.
        runEnd[position] = runEnd[child] != kNoRun ? runEnd[child] : child;
    }
}

void RandomForestKNN<float, int>::random_tree_search(unsigned tree, unsigned query,
                                                     std::vector<Entry>& candidates) const {
    std::uint32_t node = nodes[tree];
    if (node == static_cast<std::uint32_t>(nullNode)) {
        return;
    }
    float best = maxDistance;
    // Inner nodes start with a pivot number, which is below 2^28. Leaves start with leafFlag set.
    while (nodes[node] < leafFlag) {
        float nearest = maxDistance;
        std::uint32_t descent = 0;
        std::uint32_t candidate = 0;
        bool hasCandidate = false;
        for (std::uint32_t i = 0; i < branching; ++i) {
            const std::uint32_t pivot = nodes[node + i];
            const float d = distanceSquared(pivot, query);
            if (d < nearest) {
                descent = i;
                // The query itself only steers the descent; a later pivot below the minimum
                // takes it back.
                if (pivot != query) {
                    candidate = pivot;
                    hasCandidate = true;
                    nearest = d;
                }
            }
        }
        // A pivot becomes a candidate only when it is nearer than every pivot already taken on
        // this path.
        if (hasCandidate && best > nearest) {
            candidates.push_back({static_cast<int>(candidate), nearest});
            best = nearest;
        }
        const std::uint32_t child = nodes[node + branching + descent];
        if (child == static_cast<std::uint32_t>(nullNode)) {
            return;
        }
        if (runEnd[node] != kNoRun) {
            // Further nodes of the run tie with this one: they add no candidate and lead to the
            // run's end, unless the query heads one of them (it then stops there).
            const std::uint32_t end = runEnd[node];
            const std::uint32_t head = runHeadOf[static_cast<std::size_t>(tree) * searchable.size() + query];
            if (head != static_cast<std::uint32_t>(nullNode) && head > node && head < end) {
                return;
            }
            // Jumps past the run's middle nodes, whose pivots equal this node's pivots and so
            // could add no nearer candidate.
            node = end;
        } else {
            node = child;
        }
    }
    const std::uint32_t header = nodes[node];
    // Decodes the point count from bits 28..30; e.g. field value 4 means 5 points.
    const std::uint32_t count = ((header >> (31 - leafCountBits)) & ((1u << leafCountBits) - 1)) + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t point = i == 0 ? (header & kLargestPointNumber) : nodes[node + i];
        // Every leaf point except the query itself becomes a candidate with its exact distance.
        if (point != query) {
            candidates.push_back({static_cast<int>(point), distanceSquared(point, query)});
        }
    }
}

void RandomForestKNN<float, int>::classify(int k, std::vector<KNN<float, int>>& result) const {
    const std::size_t count = searchable.size();
    result.resize(count);
    // A k of zero or less lists nothing.
    const std::size_t listed = k > 0 ? static_cast<std::size_t>(k) : 0;
    std::vector<Entry> candidates;
    for (std::size_t q = 0; q < count; ++q) {
        candidates.clear();
        // An unsearchable point collects no candidates, so all of its slots keep the placeholder.
        if (searchable[q]) {
            for (unsigned t = 0; t < treeCount; ++t) {
                random_tree_search(t, static_cast<unsigned>(q), candidates);
            }
        }
        // Sorting by distance and then by point number gives the tie rule: equal distances go to
        // the lower number.
        std::sort(candidates.begin(), candidates.end(), [](const Entry& a, const Entry& b) {
            return a.distanceSquared < b.distanceSquared ||
                   (a.distanceSquared == b.distanceSquared && a.point < b.point);
        });
        // The same point always has the same distance to the query, so its copies from different
        // trees sit next to each other after the sort, and unique keeps one of them.
        candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                     [](const Entry& a, const Entry& b) { return a.point == b.point; }),
                         candidates.end());
        std::vector<KNN<float, int>::Entry>& entries = result[q].entries;
        // Slots that no candidate fills keep distance maxDistance and point -1.
        entries.assign(listed, KNN<float, int>::Entry{maxDistance, -1});
        for (std::size_t i = 0; i < listed && i < candidates.size(); ++i) {
            entries[i] = {candidates[i].distanceSquared, candidates[i].point};
        }
    }
}

}  // namespace keldra
