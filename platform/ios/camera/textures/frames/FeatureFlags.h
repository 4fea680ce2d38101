#pragma once

namespace ovrix::sdk {

// The features an app asks the device to support, as a bit set.
enum class FeatureFlags : unsigned {
    ImageTracking = 1,
    ObjectTracking = 2,
    InstantTracking = 4,
    Geo = 8,
};

constexpr FeatureFlags operator|(FeatureFlags a, FeatureFlags b) {
    return static_cast<FeatureFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

constexpr FeatureFlags operator&(FeatureFlags a, FeatureFlags b) {
    return static_cast<FeatureFlags>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}

constexpr FeatureFlags& operator|=(FeatureFlags& a, FeatureFlags b) {
    a = a | b;
    return a;
}

constexpr FeatureFlags& operator&=(FeatureFlags& a, FeatureFlags b) {
    a = a & b;
    return a;
}

// Whether every feature of `features` is in `set` (true when `features` is empty).
constexpr bool IsFeatureIn(FeatureFlags set, FeatureFlags features) {
    return (set & features) == features;
}

}  // namespace ovrix::sdk
