/*
 * Implements the pixel-buffer calls over one byte vector per buffer, its planes laid back to back,
 * each at an offset with rows of a fixed padded length. Pool buffers get their layout from
 * shape(), which derives 4:2:0 plane sizes and resets the lock records; hand-made ones come from
 * makePixelBuffer, which writes a pattern into the pixels and 0xEE into the padding. Size getters
 * read fields without the mutex, since those stay constant once shaped; lock calls and address
 * getters take the mutex, and addresses are answered only while at least one lock is held.
 */
#include "platform/compat/corevideo/CVPixelBuffer.h"

namespace {

constexpr std::size_t kPlaneCount = 2;
constexpr uint8_t kPaddingByte = 0xEE;
constexpr std::size_t kRowAlignment = 64;

// Rows start on 64-byte boundaries and carry at least one byte beyond their pixels, so a reader
// that takes the width for the row length reads the wrong bytes.
std::size_t paddedRow(std::size_t rowBytes) {
    // Adding a whole 64 before rounding down gives the next multiple strictly above the pixels:
    // 640 bytes give 704, 100 give 128, 0 gives 64.
    return (rowBytes + kRowAlignment) / kRowAlignment * kRowAlignment;
}

// Only the read-only bit may be set, so 0 and 1 pass and any other bit fails.
bool validLockFlags(CVPixelBufferLockFlags flags) {
    return (flags & ~static_cast<CVPixelBufferLockFlags>(kCVPixelBufferLock_ReadOnly)) == 0;
}

}  // namespace

void opaqueCVPixelBuffer::shape(OSType format, std::size_t width, std::size_t height) {
    _format = format;
    _width = width;
    _height = height;
    // Chroma covers pixel pairs, rounded up so an odd width keeps its last column, and each chroma
    // pixel is two bytes. For 640 x 480: luma rows of 704, then chroma 320 x 240 with rows of 704
    // at offset 337920, and 506880 bytes of storage in all.
    const std::size_t chromaWidth = (width + 1) / 2;
    _planes[0] = Plane{0, width, height, paddedRow(width)};
    _planes[1] = Plane{_planes[0].bytesPerRow * height, chromaWidth, (height + 1) / 2, paddedRow(2 * chromaWidth)};
    _planeCount = kPlaneCount;
    // resize keeps the vector's capacity, so reshaping to the same or a smaller size reuses the
    // allocation; bytes already there are kept, not cleared.
    _storage.resize(_planes[1].offset + _planes[1].bytesPerRow * _planes[1].height);
    // Resetting under the mutex also clears any refusal scripted earlier.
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
    return pixelBuffer && pixelBuffer->_format != kCVPixelFormatType_32BGRA;
}

void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& pixelBuffer) {
    // A buffer made with no planes has empty storage and answers null even while locked.
    if (!pixelBuffer || pixelBuffer->_storage.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(pixelBuffer->_mutex);
    return pixelBuffer->_locks.held > 0 ? pixelBuffer->_storage.data() : nullptr;
}

std::size_t CVPixelBufferGetDataSize(const CVPixelBufferRef& pixelBuffer) {
    if (!pixelBuffer) {
        return 0;
    }
    // Padding is included, and since the planes sit back to back the sum equals the storage size.
    std::size_t size = 0;
    for (std::size_t p = 0; p < pixelBuffer->_planeCount; ++p) {
        size += pixelBuffer->_planes[p].bytesPerRow * pixelBuffer->_planes[p].height;
    }
    return size;
}

std::size_t CVPixelBufferGetPlaneCount(const CVPixelBufferRef& pixelBuffer) {
    return pixelBuffer ? pixelBuffer->_planeCount : 0;
}

std::size_t CVPixelBufferGetWidthOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    return pixelBuffer && planeIndex < pixelBuffer->_planeCount ? pixelBuffer->_planes[planeIndex].width : 0;
}

std::size_t CVPixelBufferGetHeightOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    return pixelBuffer && planeIndex < pixelBuffer->_planeCount ? pixelBuffer->_planes[planeIndex].height : 0;
}

std::size_t CVPixelBufferGetBytesPerRowOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    return pixelBuffer && planeIndex < pixelBuffer->_planeCount ? pixelBuffer->_planes[planeIndex].bytesPerRow : 0;
}

void* CVPixelBufferGetBaseAddressOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex) {
    if (!pixelBuffer || planeIndex >= pixelBuffer->_planeCount) {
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
    // A refusal is counted and returned before anything is held, so a refused lock needs no
    // unlock.
    if (pixelBuffer->_lockRefusal != kCVReturnSuccess) {
        ++locks.refusedLocks;
        return pixelBuffer->_lockRefusal;
    }
    // The flags only pick which counter grows; held counts every successful lock in either mode,
    // which is how locks nest.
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
    // The flags are only validated: an unlock is not matched to the mode of any lock and just
    // releases one held count.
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

namespace ovrix::compat {

CVPixelBufferRef makePixelBuffer(OSType format, std::size_t width, std::size_t height,
                                 const std::vector<PixelBufferPlaneShape>& planes) {
    if (planes.size() > kPlaneCount) {
        return nullptr;
    }
    // Built with new because the constructor is private and this function is its friend; the lock
    // records and the refusal start from their member defaults.
    CVPixelBufferRef buffer(new opaqueCVPixelBuffer);
    buffer->_format = format;
    buffer->_width = width;
    buffer->_height = height;
    buffer->_planeCount = planes.size();
    std::size_t offset = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const PixelBufferPlaneShape& shape = planes[p];
        // Plane 0 takes one byte a pixel and later planes two, so a chroma plane 3 wide needs rows
        // of at least 6 bytes; with 5 the function returns nil and the partly built buffer is
        // freed with its reference.
        const std::size_t pixelBytes = shape.width * (p == 0 ? 1 : 2);
        if (shape.bytesPerRow < pixelBytes) {
            return nullptr;
        }
        buffer->_planes[p] = opaqueCVPixelBuffer::Plane{offset, shape.width, shape.height, shape.bytesPerRow};
        offset += shape.bytesPerRow * shape.height;
    }
    // Every byte starts as padding; the loop below overwrites only each row's pixel bytes, so the
    // bytes from pixelBytes to bytesPerRow keep 0xEE.
    buffer->_storage.assign(offset, kPaddingByte);
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const PixelBufferPlaneShape& shape = planes[p];
        const std::size_t pixelBytes = shape.width * (p == 0 ? 1 : 2);
        uint8_t* const plane = buffer->planeAddress(p);
        for (std::size_t row = 0; row < shape.height; ++row) {
            for (std::size_t column = 0; column < pixelBytes; ++column) {
                // For example, plane 1, row 2, byte 3 gets 97 + 62 + 21 = 180.
                plane[row * shape.bytesPerRow + column] = pixelBufferPattern(p, row, column);
            }
        }
    }
    return buffer;
}

CVPixelBufferRef makeBiPlanarPixelBuffer(std::size_t width, std::size_t height, std::size_t lumaBytesPerRow,
                                         std::size_t chromaBytesPerRow) {
    // Chroma rounds up as in shape(): width 5 and height 3 give chroma 3 x 2, which needs
    // chromaBytesPerRow of at least 6.
    return makePixelBuffer(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, width, height,
                           {{width, height, lumaBytesPerRow}, {(width + 1) / 2, (height + 1) / 2, chromaBytesPerRow}});
}

}  // namespace ovrix::compat
