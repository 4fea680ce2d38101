#include "platform/compat/arkit/ARFrame.h"

ARFrame::ARFrame(const ARFrameScript& script)
    : _capturedImage(script.capturedImage),
      _timestamp(script.timestamp),
      _camera(script.camera ? std::make_shared<ARCamera>(*script.camera) : nullptr) {}
