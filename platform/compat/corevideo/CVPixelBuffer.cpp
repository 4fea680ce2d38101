#include "platform/compat/corevideo/CVPixelBuffer.h"

namespace {

constexpr std::size_t kPlaneCount = 2;
constexpr std::size_t kRowAlignment = 64;

// Rows start on 64-byte boundaries and carry at least one byte beyond their pixels, so a reader
// that takes the width for the row length reads the wrong bytes.
std::size_t paddedRow(std::size_t rowBytes) {
    return (rowBytes + kRowAlignment) / kRowAlignment * kRowAlignment;
}

bool validLockFlags(CVPixelBufferLockFlags flags) {
    return (flags & ~static_cast<CVPixelBufferLockFlags>(kCVPixelBufferLock_ReadOnly)) == 0;
}

}  // namespace

void opaqueCVPixelBuffer::shape(OSType format, std::size_t width, std::size_t height) {
    _format = format;
    _width = width;
    _height = height;
    const std::size_t chromaWidth = (width + 1) / 2;
    _planes[0] = Plane{0, width, height, paddedRow(width)};
    _planes[1] = Plane{_planes[0].bytesPerRow * height, chromaWidth, (height + 1) / 2, paddedRow(2 * chromaWidth)};
    _storage.resize(_planes[1].offset + _planes[1].bytesPerRow * _planes[1].height);
    std::lock_guard<std::mutex> lock(_mutex);
    _locks = ovrix::compat::PixelBufferLocks{};
    _lockRefusal = kCVReturnSuccess;
}

std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef& pixelBuffer) {
    return pixelBuffer ? pixelBuffer->_width : 0;
}

std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef& pixelBuffer) {
    return pixelBuffer ? pixelBuffer->_height : 0;
}

OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& pixelBuffer) {
    return pixelBuffer ? pixelBuffer->_format : 0;
}

bool CVPixelBufferIsPlanar(const CVPixelBufferRef& pixelBuffer) {
    return static_cast<bool>(pixelBuffer);
}

std::size_t CVPixelBufferGetPlaneCount(const CVPixelBufferRef& pixelBuffer) {
    return pixelBuffer ? kPlaneCount : 0;
}

std::size_t CVPixelBufferGetWidthOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    return pixelBuffer && planeIndex < kPlaneCount ? pixelBuffer->_planes[planeIndex].width : 0;
}

std::size_t CVPixelBufferGetHeightOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    return pixelBuffer && planeIndex < kPlaneCount ? pixelBuffer->_planes[planeIndex].height : 0;
}

std::size_t CVPixelBufferGetBytesPerRowOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    return pixelBuffer && planeIndex < kPlaneCount ? pixelBuffer->_planes[planeIndex].bytesPerRow : 0;
}

void* CVPixelBufferGetBaseAddressOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    if (!pixelBuffer || planeIndex >= kPlaneCount) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(pixelBuffer->_mutex);
    return pixelBuffer->_locks.held > 0 ? pixelBuffer->planeAddress(planeIndex) : nullptr;
}

CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& pixelBuffer, CVPixelBufferLockFlags lockFlags) {
    if (!pixelBuffer || !validLockFlags(lockFlags)) {
        return kCVReturnInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(pixelBuffer->_mutex);
    ovrix::compat::PixelBufferLocks& locks = pixelBuffer->_locks;
    if (pixelBuffer->_lockRefusal != kCVReturnSuccess) {
        ++locks.refusedLocks;
        return pixelBuffer->_lockRefusal;
    }
    ++((lockFlags & kCVPixelBufferLock_ReadOnly) != 0 ? locks.readOnlyLocks : locks.writeLocks);
    ++locks.held;
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& pixelBuffer, CVPixelBufferLockFlags unlockFlags) {
    if (!pixelBuffer || !validLockFlags(unlockFlags)) {
        return kCVReturnInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(pixelBuffer->_mutex);
    ovrix::compat::PixelBufferLocks& locks = pixelBuffer->_locks;
    if (locks.held == 0) {
        return kCVReturnError;
    }
    --locks.held;
    ++locks.unlocks;
    return kCVReturnSuccess;
}

namespace ovrix::compat {

PixelBufferLocks pixelBufferLocks(const CVPixelBufferRef& pixelBuffer) {
    if (!pixelBuffer) {
        return PixelBufferLocks{};
    }
    std::lock_guard<std::mutex> lock(pixelBuffer->_mutex);
    return pixelBuffer->_locks;
}

void refusePixelBufferLocks(const CVPixelBufferRef& pixelBuffer, CVReturn result) {
    if (!pixelBuffer) {
        return;
    }
    std::lock_guard<std::mutex> lock(pixelBuffer->_mutex);
    pixelBuffer->_lockRefusal = result;
}

}  // namespace ovrix::compat
