#pragma once

// What drives one rendering system's frames: a render loop of the system's own (internal) or
// the handlers an app calls from its render loop (external). Starting succeeds and the other
// steps do nothing unless a renderer has work of its own there.

#include "common/core/CallStatus.h"

namespace ovrix::apple {

class Renderer {
public:
    Renderer() = default;
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    virtual void configure() {}
    virtual sdk::CallStatus start() { return sdk::CallStatus::Success(); }
    virtual void resume() {}
    virtual void suspend() {}
    virtual void stop() {}
};

}  // namespace ovrix::apple
