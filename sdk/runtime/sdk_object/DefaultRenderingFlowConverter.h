#pragma once

namespace ovrix::universal_sdk {

// The rendering flow of hardware without a see-through display: poses go to the display as
// the tracking layer reports them.
class DefaultRenderingFlowConverter {
public:
    virtual ~DefaultRenderingFlowConverter() = default;
};

}  // namespace ovrix::universal_sdk
