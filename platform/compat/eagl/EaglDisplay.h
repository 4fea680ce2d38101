#pragma once

// The EGL display and configuration that every EAGL context stands on, found once per process.
// Included only by the EAGL stand-in's sources.

#include "platform/compat/egl/GlesApi.h"

#include <string>

namespace ovrix::compat {

class EaglDisplay {
public:
    // The process's one instance; its api is null, with `why` saying why, where no context can be
    // made.
    static const EaglDisplay& shared();

    const GlesApi* api = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    // Whether contexts can be made current without a surface.
    bool surfaceless = false;
    std::string why;
};

}  // namespace ovrix::compat
