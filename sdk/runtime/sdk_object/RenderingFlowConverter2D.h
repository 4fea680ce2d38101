#pragma once

#include "sdk/runtime/sdk_object/DefaultRenderingFlowConverter.h"

#include <memory>

namespace ovrix::universal_sdk {

class CalibrationManagerInternal;

// The rendering flow of see-through glasses shown to both eyes alike: poses are adapted with
// the eye calibration of the calibration manager it shares.
class RenderingFlowConverter2D : public DefaultRenderingFlowConverter {
public:
    void setCalibrationManager(std::shared_ptr<CalibrationManagerInternal>& manager) { _calibrationManager = manager; }
    // Empty until a manager is set.
    std::shared_ptr<CalibrationManagerInternal> getCalibrationManager() const { return _calibrationManager; }

private:
    std::shared_ptr<CalibrationManagerInternal> _calibrationManager;
};

}  // namespace ovrix::universal_sdk
