#pragma once

// The tracker-side types that the runtime core's plug-in modules pass through without using
// them: trackers and their per-frame state records, the AR bridge and the target classes that
// implement the public target interfaces. The tracking layer defines them.

namespace ovrix::sdk {
class ImageTracker;
class ObjectTracker;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {
class BaseTracker;
class ARBridgeInternal;
class ImageState;
class ObjectState;
class InstantState;
// One recognized target of the tracking layer; the 3-D rendering flow keeps them per tick.
class RecognizedTarget;
}  // namespace ovrix::universal_sdk
