#pragma once

// What the app sets on an object tracker before it is made; the tracker manager hands a new one
// (with the defaults below) to the app's configuration block, and copies it into the SDK's
// configuration while it makes the tracker. Changes made after that reach nothing. A plain
// value object: one thread at a time.

#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <optional>
#include <utility>

namespace ovrix::sdk {
class ObjectTrackerConfiguration;
}

class OXObjectTrackerConfiguration : public virtual NSObject {
public:
    OXObjectTrackerConfiguration() = default;

    // Names of the objects to keep tracking in a map of their surroundings: an empty array;
    // elements that are not strings are skipped, nil is none.
    const std::optional<NSArray>& extendedTargets() const { return _extendedTargets; }
    void setExtendedTargets(std::optional<NSArray> extendedTargets) { _extendedTargets = std::move(extendedTargets); }
    // 0 high accuracy (the default), 1 energy saving.
    NSUInteger trackerEfficiencyMode() const { return _trackerEfficiencyMode; }
    void setTrackerEfficiencyMode(NSUInteger mode) { _trackerEfficiencyMode = mode; }
    // NO. Kept for the app's code; it changes nothing.
    bool useExtendedRangeRecognition() const { return _useExtendedRangeRecognition; }
    void setUseExtendedRangeRecognition(bool use) { _useExtendedRangeRecognition = use; }

    // The SDK's side (category CPPConversion): the extended targets, then the efficiency mode.
    void applyToUnderlyingObjectTrackerConfiguration(ovrix::sdk::ObjectTrackerConfiguration& configuration) const;

private:
    std::optional<NSArray> _extendedTargets = NSArray();
    NSUInteger _trackerEfficiencyMode = 0;
    bool _useExtendedRangeRecognition = false;
};
