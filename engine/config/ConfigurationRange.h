#pragma once

#include <limits>
#include <type_traits>

namespace keldra {

// The values a configuration key accepts, and what becomes of a value outside them when a
// section record is built: clamped to the nearer bound, or refused (the key's compiled-in default
// is used instead). Either way a warning names the section, the key and the value, once per
// value until the store is reset. Not-a-number is refused whatever the policy: it has no nearer
// bound. Bools are never checked.
class ConfigurationRange {
public:
    enum class Outside { Clamp, Refuse };

    constexpr ConfigurationRange(double low, double high, Outside outside) : low(low), high(high), outside(outside) {}

    // Not-a-number is inside no range.
    constexpr bool accepts(double value) const { return value >= low && value <= high; }

    // `value` when the range accepts it, otherwise the bound or `fallback`, with the warning.
    template <typename T>
    T checked(T value, T fallback, const char* section, const char* key) const {
        if constexpr (std::is_same_v<T, bool>) {
            return value;
        } else {
            const double given = static_cast<double>(value);
            if (accepts(given)) {
                return value;
            }
            const bool clamps = outside == Outside::Clamp && given == given;
            const T used = clamps ? static_cast<T>(given < low ? low : high) : fallback;
            warn(section, key, given, static_cast<double>(used), clamps);
            return used;
        }
    }

    // Forgets which values were warned about (the store's reset does it).
    static void forgetWarnings();

    double low;
    double high;
    Outside outside;

private:
    void warn(const char* section, const char* key, double given, double used, bool clamped) const;
};

// Values outside [low, high] become the nearer bound: radii, sizes, counts and iteration budgets.
constexpr ConfigurationRange clampedTo(double low, double high) {
    return ConfigurationRange(low, high, ConfigurationRange::Outside::Clamp);
}

// Values outside [low, high] are refused: factors, thresholds, exponents and kinds.
constexpr ConfigurationRange refusedOutside(double low, double high) {
    return ConfigurationRange(low, high, ConfigurationRange::Outside::Refuse);
}

// Every value of the key's type: bools, bit sets and switches of "zero or not".
inline constexpr ConfigurationRange kAnyValue(-std::numeric_limits<double>::infinity(),
                                              std::numeric_limits<double>::infinity(),
                                              ConfigurationRange::Outside::Refuse);

// Ranges of the key classes several sections share.
// Loss-function kinds: the EstimatorType ids.
inline constexpr ConfigurationRange kLossKinds = refusedOutside(0, 5);
// Robust-loss scales, in pixels (before any resolution factor).
inline constexpr ConfigurationRange kLossSigmas = refusedOutside(1e-3, 1e3);
// Outlier and reprojection thresholds, in pixels or squared pixels.
inline constexpr ConfigurationRange kOutlierThresholds = refusedOutside(0, 1e4);
// Hamming distances between 256-bit descriptors.
inline constexpr ConfigurationRange kDescriptorDistances = clampedTo(0, 256);
// Ratio tests of descriptor matching (above 1 every match passes).
inline constexpr ConfigurationRange kRatios = refusedOutside(0, 10);
// Search radii and windows in pixels of a 640-pixel-wide image: at most the whole width.
inline constexpr ConfigurationRange kSearchRadii = clampedTo(0, 640);
// Powers of ten of variances and eigenvalue bounds.
inline constexpr ConfigurationRange kDecimalExponents = refusedOutside(-30, 30);
// Other non-negative factors and relative distances.
inline constexpr ConfigurationRange kFactors = refusedOutside(0, 1e3);

}  // namespace keldra
