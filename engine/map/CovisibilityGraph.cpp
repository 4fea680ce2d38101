#include "engine/map/CovisibilityGraph.h"

#include "engine/serialization/CompositeMembers.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace keldra {

namespace {

using Key = CovisibilityGraph::Key;
using Graph = CovisibilityGraph::Graph;

constexpr std::int32_t kMostShared = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kLeastShared = std::numeric_limits<std::int32_t>::min();

Key pairKey(std::int32_t a, std::int32_t b) {
    return a < b ? Key{a, b} : Key{b, a};
}

void raise(std::int32_t& count) {
    if (count < kMostShared) {
        ++count;
    }
}

void lower(std::int32_t& count) {
    if (count > kLeastShared) {
        --count;
    }
}

// Calls `visit` on the entry of every pair that holds `index`, in key order; `visit` takes the
// entry and returns where to go on (the next entry, also after erasing this one). The pairs
// (a, index) are reached by one search per distinct first index below `index`, the pairs
// (index, b) lie together after them.
template <typename GraphType, typename Visit>
void visitPairsOf(GraphType& graph, std::int32_t index, Visit&& visit) {
    auto entry = graph.begin();
    while (entry != graph.end() && entry->first.first < index) {
        const std::int32_t first = entry->first.first;
        entry = graph.lower_bound(Key{first, index});
        if (entry != graph.end() && entry->first == Key{first, index}) {
            entry = visit(entry);
        }
        if (entry != graph.end() && entry->first.first == first) {
            // first < index, so first + 1 cannot overflow.
            entry = graph.lower_bound(Key{first + 1, kLeastShared});
        }
    }
    while (entry != graph.end() && entry->first.first == index) {
        entry = visit(entry);
    }
}

bool isInt(const Variant& value) {
    return value.getType() == Variant::Int;
}

bool isArrayOf(const Variant& value, std::size_t size) {
    return value.getType() == Variant::Array && value.asArray().size() == size;
}

// The stored entries in `graph`, a key met twice keeping its first count; false at the first
// entry that is not [[first, second], count] of ints with first below second.
bool readEntries(const Variant& stored, Graph& graph) {
    if (stored.getType() != Variant::Array) {
        return false;
    }
    for (const Variant& entry : stored.asArray()) {
        if (!isArrayOf(entry, 2) || !isArrayOf(entry.asArray()[0], 2) || !isInt(entry.asArray()[1])) {
            return false;
        }
        const std::vector<Variant>& key = entry.asArray()[0].asArray();
        if (!isInt(key[0]) || !isInt(key[1]) || key[0].as<int>() >= key[1].as<int>()) {
            return false;
        }
        graph.emplace(Key{key[0].as<int>(), key[1].as<int>()}, entry.asArray()[1].as<int>());
    }
    return true;
}

}  // namespace

void CovisibilityGraph::addMeasurement(const KeyFrame& keyFrame, const Observers& observers) {
    const std::int32_t index = keyFrame.getIndex();
    for (const auto& observer : observers) {
        if (observer.first.getIndex() != index) {
            raise(_graph[pairKey(index, observer.first.getIndex())]);
        }
    }
}

void CovisibilityGraph::removeMeasurement(const KeyFrame& keyFrame, const Observers& observers) {
    const std::int32_t index = keyFrame.getIndex();
    for (const auto& observer : observers) {
        if (observer.first.getIndex() != index) {
            lower(_graph[pairKey(index, observer.first.getIndex())]);
        }
    }
}

void CovisibilityGraph::removeMeasurements(const Observers& observers) {
    for (auto a = observers.begin(); a != observers.end(); ++a) {
        for (auto b = std::next(a); b != observers.end(); ++b) {
            // Two handles of one index are never counted as a pair; a key (i, i) would also make
            // the stored graph unreadable.
            if (a->first.getIndex() != b->first.getIndex()) {
                lower(_graph[pairKey(a->first.getIndex(), b->first.getIndex())]);
            }
        }
    }
}

void CovisibilityGraph::removeKeyFrame(const KeyFrame& keyFrame) {
    visitPairsOf(_graph, keyFrame.getIndex(), [this](Graph::iterator entry) { return _graph.erase(entry); });
}

std::vector<std::int32_t> CovisibilityGraph::getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n) const {
    std::vector<std::int32_t> indexes;
    getCoVisibleKeyFrames(keyFrame, n, indexes);
    return indexes;
}

void CovisibilityGraph::getCoVisibleKeyFrames(const KeyFrame& keyFrame, std::size_t n,
                                              std::vector<std::int32_t>& indexes) const {
    // (count, other index) of every pair; per thread, as several readers may ask at once.
    thread_local std::vector<std::pair<std::int32_t, std::int32_t>> shared;
    shared.clear();
    const std::int32_t index = keyFrame.getIndex();
    visitPairsOf(_graph, index, [index](Graph::const_iterator entry) {
        const std::int32_t other = entry->first.first == index ? entry->first.second : entry->first.first;
        shared.emplace_back(entry->second, other);
        return std::next(entry);
    });
    const std::size_t kept = std::min(n, shared.size());
    const auto keptEnd = shared.begin() + static_cast<std::ptrdiff_t>(kept);
    std::partial_sort(shared.begin(), keptEnd, shared.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    indexes.clear();
    for (auto entry = shared.begin(); entry != keptEnd; ++entry) {
        indexes.push_back(entry->second);
    }
}

void CovisibilityGraph::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "graph", _graph, cache);
}

void CovisibilityGraph::writeMembers(MemberEncoder& out) const {
    out.put("graph", _graph);
}

void CovisibilityGraph::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) {
    const auto member = composite.find("graph");
    if (member == composite.end()) {
        return;
    }
    Graph stored;
    if (!readEntries(member->second, stored)) {
        stored.clear();
    }
    _graph = std::move(stored);
    composite.erase(member);
}

}  // namespace keldra
