#pragma once

// Reads the capture size out of a capture-session preset's name ("AVCaptureSessionPreset1280x720"
// is 1280 x 720).

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMFormatDescription.h"
#include "platform/compat/foundation/NSObject.h"

#include <optional>
#include <string>

class OXAVCaptureSessionPresetParser : public virtual NSObject {
public:
    // The letters at both ends dropped, the numbers before and after the first "x" (either case)
    // as width and height. Nil, or a name without an "x" between its letters (a quality preset
    // such as "AVCaptureSessionPresetHigh"), gives the zero size.
    static CGSize presetSizeFromPreset(const std::optional<std::string>& preset);
    // The size's width and height equal the dimensions'.
    static bool isPresetSize(CGSize size, CMVideoDimensions dimensions);
};
