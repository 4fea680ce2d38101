/*
 * A CPU-memory texture. The constructor sizes a zero-filled byte buffer, packed row after row.
 * checkRegion then tests every region against level 0 before any bytes move, so a rejected call
 * changes nothing. replaceRegion and getBytes copy row by row under the texture's own mutex.
 * copyRegion locks both textures at once, or, when source and destination are the same texture,
 * stages the rows through a temporary buffer using getBytes and then replaceRegion.
 */
#include "platform/compat/metal/MTLTexture.h"

#include <cstring>
#include <stdexcept>
#include <string>

// An unlisted format gives 0. Such a texture has empty storage, and every copy's row length is 0,
// so copies move no bytes.
unsigned long MTLPixelFormatBytesPerPixel(MTLPixelFormat format) {
    switch (format) {
        case MTLPixelFormatR8Unorm:
            return 1;
        case MTLPixelFormatRG8Unorm:
            return 2;
        case MTLPixelFormatRGBA8Unorm:
        case MTLPixelFormatBGRA8Unorm:
            return 4;
        default:
            return 0;
    }
}

// Members initialize in declaration order, and _pixels is declared last, so the size uses fields
// already set. For example, 4 x 2 RGBA8 gives 4 * 2 * 4 = 32 zero bytes.
MTLTexture::MTLTexture(const MTLTextureDescriptor& descriptor)
    : _pixelFormat(descriptor.pixelFormat),
      _width(descriptor.width),
      _height(descriptor.height),
      _mipmapped(descriptor.mipmapped),
      _bytesPerPixel(MTLPixelFormatBytesPerPixel(descriptor.pixelFormat)),
      _pixels(_width * _height * _bytesPerPixel) {}

void MTLTexture::checkRegion(MTLRegion region, unsigned long mipmapLevel, unsigned long bytesPerRow,
                             const char* operation) const {
    // Each origin is tested against its dimension before the subtraction, so the unsigned
    // difference cannot wrap and origin + size is never formed. For example, width 4, origin.x 3
    // and size 2 fails because 2 > 4 - 3. An empty region at origin.x 4 passes. Depth must be
    // exactly 1.
    const bool inside = mipmapLevel == 0 && region.origin.z == 0 && region.size.depth == 1 &&
                        region.origin.x <= _width && region.size.width <= _width - region.origin.x &&
                        region.origin.y <= _height && region.size.height <= _height - region.origin.y;
    if (!inside) {
        throw std::out_of_range(std::string(operation) + ": region (" + std::to_string(region.origin.x) + ", " +
                                std::to_string(region.origin.y) + ") " + std::to_string(region.size.width) + " x " +
                                std::to_string(region.size.height) + " level " + std::to_string(mipmapLevel) +
                                " is outside the texture of " + std::to_string(_width) + " x " +
                                std::to_string(_height));
    }
    // Each source or destination row must hold the region's row. For example, 3 RGBA8 pixels need
    // at least 12 bytes per row.
    if (bytesPerRow < region.size.width * _bytesPerPixel) {
        throw std::out_of_range(std::string(operation) + ": " + std::to_string(bytesPerRow) +
                                " bytes per row cannot hold " + std::to_string(region.size.width) + " pixels");
    }
}

void MTLTexture::replaceRegion(MTLRegion region, unsigned long mipmapLevel, const void* bytes,
                               unsigned long bytesPerRow) {
    checkRegion(region, mipmapLevel, bytesPerRow, "replaceRegion");
    // A null pointer is accepted only for an empty region, since then nothing is read.
    if (bytes == nullptr && region.size.width != 0 && region.size.height != 0) {
        throw std::invalid_argument("replaceRegion: no bytes");
    }
    // Validation reads only const fields, so it runs before the lock.
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto* source = static_cast<const unsigned char*>(bytes);
    const unsigned long length = region.size.width * _bytesPerPixel;
    // The length test skips the loop for zero-width regions, so memcpy never sees a null pointer.
    for (unsigned long row = 0; row < region.size.height && length != 0; ++row) {
        // The byte offset is row * rowBytes + x * bpp. For example, width 4 RGBA8 at origin (1, 2)
        // gives 2 * 16 + 1 * 4 = 36.
        std::memcpy(&_pixels[(region.origin.y + row) * rowBytes() + region.origin.x * _bytesPerPixel],
                    source + row * bytesPerRow, length);
    }
}

void MTLTexture::getBytes(void* bytes, unsigned long bytesPerRow, MTLRegion region, unsigned long mipmapLevel) const {
    checkRegion(region, mipmapLevel, bytesPerRow, "getBytes");
    if (bytes == nullptr && region.size.width != 0 && region.size.height != 0) {
        throw std::invalid_argument("getBytes: no bytes");
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    auto* destination = static_cast<unsigned char*>(bytes);
    const unsigned long length = region.size.width * _bytesPerPixel;
    // Destination rows are bytesPerRow apart, and the padding between them is left untouched.
    for (unsigned long row = 0; row < region.size.height && length != 0; ++row) {
        std::memcpy(destination + row * bytesPerRow,
                    &_pixels[(region.origin.y + row) * rowBytes() + region.origin.x * _bytesPerPixel], length);
    }
}

void MTLTexture::copyRegion(const MTLTexture& source, MTLOrigin sourceOrigin, MTLSize size, MTLTexture& destination,
                            MTLOrigin destinationOrigin) {
    // The format check comes first, so mismatched textures throw before any region check.
    if (source._pixelFormat != destination._pixelFormat) {
        throw std::invalid_argument("copyFromTexture: the textures' pixel formats differ");
    }
    const MTLRegion from{sourceOrigin, size};
    const MTLRegion to{destinationOrigin, size};
    // Passing each texture's own rowBytes always satisfies the row-length check for an in-bounds
    // region, so only bounds are tested here.
    source.checkRegion(from, 0, source.rowBytes(), "copyFromTexture (source)");
    destination.checkRegion(to, 0, destination.rowBytes(), "copyFromTexture (destination)");
    // A texture copied onto itself would have its mutex locked twice by scoped_lock, and its rows
    // could overlap in memcpy. Tightly packed rows go through a temporary buffer instead, and each
    // call takes the lock separately.
    if (&source == &destination) {
        std::vector<unsigned char> rows(size.width * size.height * source._bytesPerPixel);
        source.getBytes(rows.data(), size.width * source._bytesPerPixel, from, 0);
        destination.replaceRegion(to, 0, rows.data(), size.width * source._bytesPerPixel);
        return;
    }
    // scoped_lock acquires both mutexes with deadlock avoidance, so two copies running in opposite
    // directions between the same pair cannot deadlock.
    const std::scoped_lock lock(source._mutex, destination._mutex);
    const unsigned long length = size.width * source._bytesPerPixel;
    for (unsigned long row = 0; row < size.height && length != 0; ++row) {
        std::memcpy(&destination._pixels[(destinationOrigin.y + row) * destination.rowBytes() +
                                         destinationOrigin.x * destination._bytesPerPixel],
                    &source._pixels[(sourceOrigin.y + row) * source.rowBytes() + sourceOrigin.x * source._bytesPerPixel],
                    length);
    }
}
