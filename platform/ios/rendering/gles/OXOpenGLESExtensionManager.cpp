/*
 * Answers whether the current OpenGL ES context offers an extension, using a list split out of the
 * context's extension string and kept in the object. Every member takes the object's recursive
 * mutex. A query that reads the list can therefore call the reading method, which locks again,
 * while it already holds the lock.
 */
#include "platform/ios/rendering/gles/OXOpenGLESExtensionManager.h"

#include "platform/compat/egl/GlesApi.h"

#include <algorithm>
#include <mutex>
#include <utility>

// The lock is held across both the read and the search, so no other thread can see or swap the
// list between them.
bool OXOpenGLESExtensionManager::isOpenGLESExtensionAvailable(const std::string& extension) {
    const std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    if (!_hasReadOpenGLCapabilities) {
        readOpenGLESExtensions();
    }
    return std::find(_openGLESExtension.begin(), _openGLESExtension.end(), extension) != _openGLESExtension.end();
}

void OXOpenGLESExtensionManager::readOpenGLESExtensions() {
    const auto* read = reinterpret_cast<const char*>(ovrix::compat::gles().glGetString(GL_EXTENSIONS));
    const std::string text = read != nullptr ? read : "";
    std::vector<std::string> extensions;
    std::string::size_type start = 0;
    // Each space ends one name: "A B" gives "A" and "B". Two spaces in a row, or a space at the
    // end, give an empty name.
    for (std::string::size_type space = text.find(' '); space != std::string::npos; space = text.find(' ', start)) {
        extensions.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    extensions.push_back(text.substr(start));
    const std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _openGLESExtension = std::move(extensions);
}

bool OXOpenGLESExtensionManager::hasReadOpenGLCapabilities() const {
    const std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _hasReadOpenGLCapabilities;
}

void OXOpenGLESExtensionManager::setHasReadOpenGLCapabilities(bool hasRead) {
    const std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _hasReadOpenGLCapabilities = hasRead;
}

std::vector<std::string> OXOpenGLESExtensionManager::openGLESExtension() const {
    const std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _openGLESExtension;
}

void OXOpenGLESExtensionManager::setOpenGLESExtension(std::vector<std::string> extensions) {
    const std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _openGLESExtension = std::move(extensions);
}
