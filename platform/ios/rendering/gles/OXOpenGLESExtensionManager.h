#pragma once

#include "platform/compat/foundation/NSObject.h"

#include <string>
#include <vector>

// The extensions of the current OpenGL ES context, read from its extension string and kept. The
// list is read again at every query until `hasReadOpenGLCapabilities` is set (the manager never
// sets it itself). Any thread; a query reads the context current on the calling thread.
class OXOpenGLESExtensionManager : public virtual NSObject {
public:
    OXOpenGLESExtensionManager() = default;

    // Whether `extension` is in the list, read first unless hasReadOpenGLCapabilities.
    bool isOpenGLESExtensionAvailable(const std::string& extension);
    // Replaces the list with the current context's extension string split at single spaces; with
    // no current context (no string) the list holds one empty name.
    void readOpenGLESExtensions();

    bool hasReadOpenGLCapabilities() const;
    void setHasReadOpenGLCapabilities(bool hasRead);
    std::vector<std::string> openGLESExtension() const;
    void setOpenGLESExtension(std::vector<std::string> extensions);

private:
    bool _hasReadOpenGLCapabilities = false;
    std::vector<std::string> _openGLESExtension;
};
