#pragma once

namespace ovrix::universal_sdk {

// The common base of everything that takes per-frame tracking states from a tracking module:
// the trackers. It declares nothing of its own.
class IrStateExchange {
public:
    virtual ~IrStateExchange() = default;
};

}  // namespace ovrix::universal_sdk
