#include "engine/mapping/KeyFrameFeatures.h"

#include "engine/map/KeyFrame.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace keldra {

namespace {

// Measurements lie on their feature or within rounding of it.
constexpr float kSameFeatureDistance = 1.0f;

}  // namespace

void KeyFrameFeatures::index(const KeyFrame& keyFrame) {
    _entries.clear();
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
    auto entry = std::lower_bound(_entries.begin(), _entries.end(), std::make_pair(level, y - kSameFeatureDistance),
                                  below);
    int nearest = -1;
    float nearestDistance = kSameFeatureDistance * kSameFeatureDistance;
    for (; entry != _entries.end() && entry->level == level && entry->y <= y + kSameFeatureDistance; ++entry) {
        const float dx = entry->x - x;
        const float dy = entry->y - y;
        const float distance = dx * dx + dy * dy;
        if (distance <= nearestDistance && (nearest < 0 || distance < nearestDistance)) {
            nearest = entry->index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

}  // namespace keldra
