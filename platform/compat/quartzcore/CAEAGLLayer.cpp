/*
 * Drawable properties and the last presented image share one mutex. presentPixels flips bottom-up
 * rows into a top-down RGBA copy and counts every call. The getters return copies taken under the
 * lock.
 */
#include "platform/compat/quartzcore/CAEAGLLayer.h"

#include <cstddef>
#include <cstring>
#include <utility>

NSDictionary CAEAGLLayer::drawableProperties() const {
    std::lock_guard<std::mutex> lock(_drawableMutex);
    return _drawableProperties;
}

void CAEAGLLayer::setDrawableProperties(NSDictionary properties) {
    std::lock_guard<std::mutex> lock(_drawableMutex);
    _drawableProperties = std::move(properties);
}

ovrix::compat::PresentedImage CAEAGLLayer::presentedImage() const {
    std::lock_guard<std::mutex> lock(_drawableMutex);
    return _presented;
}

unsigned long CAEAGLLayer::presentCount() const {
    std::lock_guard<std::mutex> lock(_drawableMutex);
    return _presentCount;
}

void CAEAGLLayer::presentPixels(int width, int height, const uint8_t* bottomUpRows) {
    std::lock_guard<std::mutex> lock(_drawableMutex);
    // Every call is counted, including invalid ones, which clear the image.
    ++_presentCount;
    if (width <= 0 || height <= 0 || bottomUpRows == nullptr) {
        _presented = {};
        return;
    }
    // Widening to size_t before multiplying keeps large sizes from overflowing int.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    _presented.width = width;
    _presented.height = height;
    _presented.rgba.resize(rowBytes * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        // Rows are mirrored. For example, with height 3, output row 0 comes from source row 2.
        std::memcpy(_presented.rgba.data() + static_cast<std::size_t>(row) * rowBytes,
                    bottomUpRows + static_cast<std::size_t>(height - 1 - row) * rowBytes, rowBytes);
    }
}
