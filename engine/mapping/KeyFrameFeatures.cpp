/*
 * Indexes a keyframe's descriptor-bearing interest points in one vector sorted by level, then y,
 * then x, so each level forms one contiguous run ordered by row. featureAt binary-searches that
 * order for one level and a one-pixel band of rows. otherLevelsNear walks the runs level by level
 * and searches each within a band whose width depends on the cached level scales. Both read only
 * what the last index call left, so index must run first and again for another keyframe.
 */
#include "engine/mapping/KeyFrameFeatures.h"

#include "engine/map/KeyFrame.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace keldra {

namespace {

// Measurements lie on their feature or within rounding of it.
constexpr float kSameFeatureDistance = 1.0f;

}  // namespace

// Out-of-range levels give 1; otherwise it returns the mean of the two scale factors, e.g. factors
// (2, 2.4) give 2.2, and a non-finite or non-positive mean falls back to 1.
float KeyFrameFeatures::levelScale(const KeyFrame& keyFrame, std::int32_t level) {
    const std::vector<Level>& levels = keyFrame->levels;
    if (level < 0 || static_cast<std::size_t>(level) >= levels.size()) {
        return 1.0f;
    }
    const TooN::Vector<2, float>& factors = levels[static_cast<std::size_t>(level)].getScaleFactors();
    const float scale = 0.5f * (factors[0] + factors[1]);
    return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
}

void KeyFrameFeatures::index(const KeyFrame& keyFrame) {
    _entries.clear();
    _scales.clear();
    for (std::size_t level = 0; level < keyFrame->levels.size(); ++level) {
        _scales.push_back(levelScale(keyFrame, static_cast<std::int32_t>(level)));
    }
    const std::size_t count =
        std::min(keyFrame->interestPoints.size(), static_cast<std::size_t>(std::max(keyFrame->descriptors.height, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        const InterestPoint& point = keyFrame->interestPoints[i];
        _entries.push_back({point.level, point.coordsPixel[1], point.coordsPixel[0], static_cast<std::int32_t>(i)});
    }
    std::sort(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
        if (a.level != b.level) {
            return a.level < b.level;
        }
        if (a.y != b.y) {
            return a.y < b.y;
        }
        if (a.x != b.x) {
            return a.x < b.x;
        }
        return a.index < b.index;
    });
}

int KeyFrameFeatures::featureAt(const TooN::Vector<2, float>& position, std::int32_t level) const {
    const float x = position[0];
    const float y = position[1];
    const auto below = [](const Entry& entry, const std::pair<std::int32_t, float>& key) {
        return entry.level < key.first || (entry.level == key.first && entry.y < key.second);
    };
    // lower_bound lands on the first entry of `level` whose y is at least y − 1; the scan stops at
    // the level's end or once y passes y + 1.
    auto entry = std::lower_bound(_entries.begin(), _entries.end(), std::make_pair(level, y - kSameFeatureDistance),
                                  below);
    int nearest = -1;
    float nearestDistance = kSameFeatureDistance * kSameFeatureDistance;
    for (; entry != _entries.end() && entry->level == level && entry->y <= y + kSameFeatureDistance; ++entry) {
        const float dx = entry->x - x;
        const float dy = entry->y - y;
        const float distance = dx * dx + dy * dy;
        // A feature at squared distance up to 1 is taken, and later ones must be strictly closer,
        // so of equally near features the first in (y, x, index) order wins; e.g. query (10, 20)
        // and feature (10.4, 20.3) give 0.25.
        if (distance <= nearestDistance && (nearest < 0 || distance < nearestDistance)) {
            nearest = entry->index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

void KeyFrameFeatures::otherLevelsNear(const TooN::Vector<2, float>& position, std::int32_t level, float radius,
                                       std::vector<int>& near) const {
    near.clear();
    const float x = position[0];
    const float y = position[1];
    // A non-positive or NaN radius, or a non-finite position, leaves `near` empty.
    if (!(radius > 0.0f) || !std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    const auto scaleOf = [this](std::int32_t of) {
        return of >= 0 && static_cast<std::size_t>(of) < _scales.size() ? _scales[static_cast<std::size_t>(of)] : 1.0f;
    };
    for (auto begin = _entries.begin(); begin != _entries.end();) {
        const std::int32_t other = begin->level;
        // upper_bound finds the end of the run at level `other`, and the outer loop jumps there.
        const auto end = std::upper_bound(begin, _entries.end(), other,
                                          [](std::int32_t key, const Entry& entry) { return key < entry.level; });
        if (other != level) {
            // The radius is scaled by the lower-numbered level's cached scale: radius 3 and scale
            // 2 give reach 6, the rows y − 6 to y + 6, and squared distance strictly below 36.
            const float reach = radius * scaleOf(std::min(other, level));
            auto entry = std::lower_bound(begin, end, y - reach,
                                          [](const Entry& candidate, float key) { return candidate.y < key; });
            for (; entry != end && entry->y <= y + reach; ++entry) {
                const float dx = entry->x - x;
                const float dy = entry->y - y;
                if (dx * dx + dy * dy < reach * reach) {
                    near.push_back(entry->index);
                }
            }
        }
        begin = end;
    }
}

}  // namespace keldra
