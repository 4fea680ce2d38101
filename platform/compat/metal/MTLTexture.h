#pragma once

// A 2D texture of one level, held in memory on the CPU: rows of width pixels packed one after
// another. Replacing and reading regions lock the texture, so a blit committed on one queue and a
// read on another thread never meet half-way. A region outside the texture or a row length
// shorter than the region's rows throws std::out_of_range and changes nothing.

#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/compat/metal/MTLTextureDescriptor.h"
#include "platform/compat/metal/MTLTypes.h"

#include <mutex>
#include <vector>

class MTLTexture {
public:
    // Zero-filled pixels of the descriptor's format and size.
    explicit MTLTexture(const MTLTextureDescriptor& descriptor);
    MTLTexture(const MTLTexture&) = delete;
    MTLTexture& operator=(const MTLTexture&) = delete;

    MTLPixelFormat pixelFormat() const { return _pixelFormat; }
    unsigned long width() const { return _width; }
    unsigned long height() const { return _height; }
    bool mipmapped() const { return _mipmapped; }

    // Copies the region's rows from `bytes`, whose rows are `bytesPerRow` apart.
    void replaceRegion(MTLRegion region, unsigned long mipmapLevel, const void* bytes, unsigned long bytesPerRow);
    // Copies the region's rows into `bytes`, rows `bytesPerRow` apart.
    void getBytes(void* bytes, unsigned long bytesPerRow, MTLRegion region, unsigned long mipmapLevel) const;

    // Copies a region of `source` to `destinationOrigin` of `destination` (same pixel format);
    // the blit encoder's work at commit.
    static void copyRegion(const MTLTexture& source, MTLOrigin sourceOrigin, MTLSize size, MTLTexture& destination,
                           MTLOrigin destinationOrigin);

private:
    // Throws unless the region lies in the texture at level 0 and rows of `bytesPerRow` hold it.
    void checkRegion(MTLRegion region, unsigned long mipmapLevel, unsigned long bytesPerRow, const char* operation) const;
    unsigned long rowBytes() const { return _width * _bytesPerPixel; }

    const MTLPixelFormat _pixelFormat;
    const unsigned long _width;
    const unsigned long _height;
    const bool _mipmapped;
    const unsigned long _bytesPerPixel;
    mutable std::mutex _mutex;
    std::vector<unsigned char> _pixels;
};
