#pragma once

// Pixel buffers' formats (four-character codes, values as on the device) and the pixel buffers
// the capture stand-ins deliver: two planes of 4:2:0 ('420v' or '420f'), luma then interleaved
// chroma, each row padded beyond its pixels, as the camera delivers them. A buffer's planes are
// reachable only while its base address is locked: CVPixelBufferGetBaseAddressOfPlane answers
// null while it is not. Locks nest; every lock needs its unlock.
//
// A buffer comes from the capture rig's pool (ovrix::compat::CaptureRig) and goes back to it
// when its last reference goes. Any thread: a buffer keeps its lock records under a lock of its
// own; the pixels themselves are written only before the buffer is handed out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using OSType = uint32_t;

enum : OSType {
    // Two planes, luma then interleaved chroma, 4:2:0; video range ('420v') and full range ('420f').
    kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076,
    kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = 0x34323066,
    // One plane of blue, green, red and alpha bytes ('BGRA').
    kCVPixelFormatType_32BGRA = 0x42475241,
};

// The key of a pixel-format code (an NSNumber) in an output's video settings.
inline constexpr char kCVPixelBufferPixelFormatTypeKey[] = "PixelFormatType";

using CVReturn = int32_t;

enum : CVReturn {
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidArgument = -6661,
};

using CVOptionFlags = uint64_t;
using CVPixelBufferLockFlags = CVOptionFlags;

enum : CVPixelBufferLockFlags {
    kCVPixelBufferLock_ReadOnly = 0x00000001,
};

class opaqueCVPixelBuffer;
using CVPixelBufferRef = std::shared_ptr<opaqueCVPixelBuffer>;
using CVImageBufferRef = CVPixelBufferRef;

namespace ovrix::compat {
class SampleBufferPool;
}

// Width, height and format of the buffer; 0 for a nil buffer.
std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef& pixelBuffer);
std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef& pixelBuffer);
OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef& pixelBuffer);
// Every buffer but a 'BGRA' one is planar.
bool CVPixelBufferIsPlanar(const CVPixelBufferRef& pixelBuffer);
std::size_t CVPixelBufferGetPlaneCount(const CVPixelBufferRef& pixelBuffer);

// A plane's size in pixels (chroma: pairs of bytes) and bytes per row (its pixels and its
// padding); 0 for a nil buffer or a plane it does not have.
std::size_t CVPixelBufferGetWidthOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex);
std::size_t CVPixelBufferGetHeightOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex);
std::size_t CVPixelBufferGetBytesPerRowOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex);
// The plane's first byte while the base address is locked; null otherwise.
void* CVPixelBufferGetBaseAddressOfPlane(const CVPixelBufferRef& pixelBuffer, std::size_t planeIndex);

// The buffer's first byte while the base address is locked (null otherwise) and the bytes of all
// its rows, padding included; for a buffer that is not planar, its one image.
void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef& pixelBuffer);
std::size_t CVPixelBufferGetDataSize(const CVPixelBufferRef& pixelBuffer);

// kCVReturnInvalidArgument for a nil buffer or flags other than 0 and kCVPixelBufferLock_ReadOnly;
// a refusal scripted with ovrix::compat::refusePixelBufferLocks is answered as scripted.
CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& pixelBuffer, CVPixelBufferLockFlags lockFlags);
// kCVReturnError when the buffer is not locked, kCVReturnInvalidArgument as above.
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& pixelBuffer, CVPixelBufferLockFlags unlockFlags);

namespace ovrix::compat {

// What was done to a buffer's lock since it was handed out with its sample.
struct PixelBufferLocks {
    std::size_t readOnlyLocks = 0;
    std::size_t writeLocks = 0;
    // Lock calls answered with a scripted refusal (not counted above).
    std::size_t refusedLocks = 0;
    std::size_t unlocks = 0;
    // Locks not yet unlocked.
    std::size_t held = 0;
};

// All zero for a nil buffer.
PixelBufferLocks pixelBufferLocks(const CVPixelBufferRef& pixelBuffer);
// From now on locking the buffer answers `result` and locks nothing; kCVReturnSuccess locks
// again. Lasts until the buffer goes back to its pool.
void refusePixelBufferLocks(const CVPixelBufferRef& pixelBuffer, CVReturn result);

// One plane of a buffer made by hand: its size in pixels (chroma: pairs of bytes) and bytes per
// row, at least the pixels' bytes.
struct PixelBufferPlaneShape {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
};

// A buffer of its own (no pool) with the given planes (at most two), as another producer than
// the capture rig hands them out. Every byte of a plane's pixels holds pixelBufferPattern(plane,
// row, byte of the row); padding holds 0xEE. Nil when a plane's rows are shorter than its pixels
// (chroma pixels are two bytes) or there are more than two planes.
CVPixelBufferRef makePixelBuffer(OSType format, std::size_t width, std::size_t height,
                                 const std::vector<PixelBufferPlaneShape>& planes);
// A '420f' buffer: luma w x h, chroma (w + 1) / 2 x (h + 1) / 2, rows of the given lengths.
CVPixelBufferRef makeBiPlanarPixelBuffer(std::size_t width, std::size_t height, std::size_t lumaBytesPerRow,
                                         std::size_t chromaBytesPerRow);
inline uint8_t pixelBufferPattern(std::size_t plane, std::size_t row, std::size_t column) {
    return static_cast<uint8_t>((plane * 97 + row * 31 + column * 7) & 0xFF);
}

}  // namespace ovrix::compat

// The stand-in's buffer, made and shaped by the capture rig's pool; code reaches it through
// the functions above.
class opaqueCVPixelBuffer {
public:
    opaqueCVPixelBuffer(const opaqueCVPixelBuffer&) = delete;
    opaqueCVPixelBuffer& operator=(const opaqueCVPixelBuffer&) = delete;

private:
    friend class ovrix::compat::SampleBufferPool;
    friend std::size_t CVPixelBufferGetWidth(const CVPixelBufferRef&);
    friend std::size_t CVPixelBufferGetHeight(const CVPixelBufferRef&);
    friend OSType CVPixelBufferGetPixelFormatType(const CVPixelBufferRef&);
    friend std::size_t CVPixelBufferGetWidthOfPlane(const CVPixelBufferRef&, std::size_t);
    friend std::size_t CVPixelBufferGetHeightOfPlane(const CVPixelBufferRef&, std::size_t);
    friend std::size_t CVPixelBufferGetBytesPerRowOfPlane(const CVPixelBufferRef&, std::size_t);
    friend void* CVPixelBufferGetBaseAddressOfPlane(const CVPixelBufferRef&, std::size_t);
    friend CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef&, CVPixelBufferLockFlags);
    friend CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef&, CVPixelBufferLockFlags);
    friend ovrix::compat::PixelBufferLocks ovrix::compat::pixelBufferLocks(const CVPixelBufferRef&);
    friend void ovrix::compat::refusePixelBufferLocks(const CVPixelBufferRef&, CVReturn);
    friend std::size_t CVPixelBufferGetPlaneCount(const CVPixelBufferRef&);
    friend bool CVPixelBufferIsPlanar(const CVPixelBufferRef&);
    friend void* CVPixelBufferGetBaseAddress(const CVPixelBufferRef&);
    friend std::size_t CVPixelBufferGetDataSize(const CVPixelBufferRef&);
    friend CVPixelBufferRef ovrix::compat::makePixelBuffer(OSType, std::size_t, std::size_t,
                                                           const std::vector<ovrix::compat::PixelBufferPlaneShape>&);

    struct Plane {
        std::size_t offset = 0;
        std::size_t width = 0;
        std::size_t height = 0;
        std::size_t bytesPerRow = 0;
    };

    opaqueCVPixelBuffer() = default;

    // A '420v' or '420f' buffer of width x height: the storage grows when it must, the lock
    // records start again.
    void shape(OSType format, std::size_t width, std::size_t height);
    uint8_t* planeAddress(std::size_t planeIndex) { return _storage.data() + _planes[planeIndex].offset; }

    // Set by shape() before the buffer is handed out, then constant.
    OSType _format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    std::size_t _width = 0;
    std::size_t _height = 0;
    Plane _planes[2];
    // Two for every buffer of the rig's pool.
    std::size_t _planeCount = 2;
    std::vector<uint8_t> _storage;

    mutable std::mutex _mutex;
    ovrix::compat::PixelBufferLocks _locks;
    CVReturn _lockRefusal = kCVReturnSuccess;
};
