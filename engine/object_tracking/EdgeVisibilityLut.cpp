/*
 * Answers visibility queries by scanning every stored camera pose for the best score, and keeps
 * the pose-keyed table in step with model moves, scalings and the serialised record. Every change
 * to the table goes through rebuild, which orders the keys again by their new logarithm norms. The
 * int-flag copy is refreshed from the table before writing and turned back into the table after
 * reading.
 */
#include "engine/object_tracking/EdgeVisibilityLut.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/Variant.h"

#include <cmath>
#include <limits>

namespace keldra {

namespace {

// The length of the pose's six-entry logarithm, the only quantity the table's order and key
// equality look at, so two different poses of equal length count as the same key.
float logarithmNorm(const TooN::SE3<float>& pose) {
    return TooN::norm(pose.ln());
}

}  // namespace

bool EdgeVisibilityLut::compSE3::operator()(const TooN::SE3<float>& a, const TooN::SE3<float>& b) const {
    return logarithmNorm(a) < logarithmNorm(b);
}

void EdgeVisibilityLut::predictVisibility(const TooN::SE3<float>& pose, std::vector<bool>& visible) const {
    const TooN::Matrix<3, 3, float>& queryRotation = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& queryTranslation = pose.get_translation();
    float best = std::numeric_limits<float>::lowest();
    auto winner = _table.end();
    for (auto entry = _table.begin(); entry != _table.end(); ++entry) {
        const TooN::Matrix<3, 3, float>& keyRotation = entry->first.get_rotation().get_matrix();
        const TooN::Vector<3, float>& keyTranslation = entry->first.get_translation();
        // Dot product of the third rotation rows, each the camera's viewing axis in model
        // coordinates: 1 for the same direction, -1 for opposite ones.
        const float agreement = keyRotation[2] * queryRotation[2];
        // t_Q - R_Q R_K^T t_K is R_Q (C_K - C_Q): the distance between the camera centres.
        const TooN::Vector<3, float> between =
            queryTranslation - queryRotation * (keyRotation.T() * keyTranslation);
        // Example: a query camera 1 unit from a stored camera that stands 2 units from the model
        // origin gives 0.5, so the score is scaled by e^-0.5, about 0.61; a key at the origin
        // divides by zero and is skipped.
        const float displacement = TooN::norm(between) / TooN::norm(keyTranslation);
        if (!std::isfinite(displacement)) {
            continue;
        }
        const float score = agreement / std::exp(displacement);
        if (score > best) {
            best = score;
            winner = entry;
        }
    }
    if (winner == _table.end()) {
        // The comparator finds the key whose logarithm norm is 0, the identity, which the loop
        // above always skips since its translation is zero.
        winner = _table.find(TooN::SE3<float>());
    }
    if (winner == _table.end()) {
        visible.clear();
        return;
    }
    visible = winner->second;
}

template <typename Entries, typename Key, typename Flags>
void EdgeVisibilityLut::rebuild(const Entries& entries, Key key, Flags flags) {
    // Built aside and moved in at the end, so a throwing key or flags callable leaves the old
    // table in place; emplace keeps the first of keys with equal norms.
    Table table;
    for (const auto& entry : entries) {
        const TooN::SE3<float> pose = key(entry);
        if (std::isfinite(logarithmNorm(pose))) {
            table.emplace(pose, flags(entry));
        }
    }
    _table = std::move(table);
}

// Every key's norm changes, so the table is rebuilt rather than edited in place; keys that come to
// share a norm collapse into the earlier one.
void EdgeVisibilityLut::applyGlobalTransformation(const TooN::SE3<float>& transform) {
    const TooN::SE3<float> inverse = transform.inverse();
    rebuild(
        _table, [&](const Table::value_type& entry) { return entry.first * inverse; },
        [](const Table::value_type& entry) { return entry.second; });
}

void EdgeVisibilityLut::applyGlobalScale(double scale) {
    const float factor = static_cast<float>(scale);
    rebuild(
        _table,
        [&](const Table::value_type& entry) {
            return TooN::SE3<float>(entry.first.get_rotation(), entry.first.get_translation() * factor);
        },
        [](const Table::value_type& entry) { return entry.second; });
}

void EdgeVisibilityLut::updateSerializableLUT() const {
    _lutSerializable.clear();
    for (const auto& [key, flags] : _table) {
        std::vector<int> values(flags.size());
        for (std::size_t i = 0; i < flags.size(); ++i) {
            values[i] = flags[i] ? 1 : 0;
        }
        _lutSerializable.emplace_back(key, std::move(values));
    }
}

void EdgeVisibilityLut::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    updateSerializableLUT();
    putMember(composite, "lutSerializable", _lutSerializable, cache);
}

void EdgeVisibilityLut::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "lutSerializable", _lutSerializable, cache);
    using Stored = std::pair<TooN::SE3<float>, std::vector<int>>;
    rebuild(
        _lutSerializable, [](const Stored& entry) { return entry.first; },
        [](const Stored& entry) {
            std::vector<bool> flags(entry.second.size());
            for (std::size_t i = 0; i < flags.size(); ++i) {
                flags[i] = entry.second[i] != 0;
            }
            return flags;
        });
}

}  // namespace keldra
