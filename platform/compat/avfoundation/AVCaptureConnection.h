#pragma once

// The link a capture session makes between its camera input and its video data output while it
// holds both; the output's samples arrive with it.

#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <utility>

class AVCaptureSession;
class AVCaptureVideoDataOutput;

class AVCaptureConnection : public virtual NSObject {
public:
    // The output at the connection's end; nil once it has gone.
    std::shared_ptr<AVCaptureVideoDataOutput> output() const { return _output.lock(); }

private:
    friend class AVCaptureSession;
    explicit AVCaptureConnection(std::weak_ptr<AVCaptureVideoDataOutput> output) : _output(std::move(output)) {}

    const std::weak_ptr<AVCaptureVideoDataOutput> _output;
};
