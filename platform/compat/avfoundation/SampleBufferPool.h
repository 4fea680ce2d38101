#pragma once

// The buffers of the capture rig's samples: pixel buffers and samples are taken from free lists
// and go back to them when their last reference goes, together with the bookkeeping of their
// references, so a warm capture makes no heap allocation per sample. As a camera's buffer pool,
// it lends a limited number of pixel buffers at once: a consumer that keeps them all makes the
// next samples go without an image (the capture output then drops them).
//
// Any thread. Buffers still out when the pool goes keep its free lists alive until they return.

#include "platform/compat/coremedia/CMSampleBuffer.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace ovrix::compat {

struct SampleBufferPoolCore;

class SampleBufferPool {
public:
    // Pixel buffers lent at once.
    static constexpr std::size_t kMaxPixelBuffers = 16;

    using Fill = std::function<void(const CVPixelBufferRef& pixelBuffer)>;

    SampleBufferPool();

    // A '420v' or '420f' buffer of width x height, its lock records empty, after `fill` wrote its
    // planes (they are reachable during the call as if locked); nil while kMaxPixelBuffers are out.
    CVPixelBufferRef takePixelBuffer(OSType format, std::size_t width, std::size_t height, const Fill& fill);
    // A sample of `image` (may be nil) at `presentationTime`.
    CMSampleBufferRef takeSample(CVImageBufferRef image, CMTime presentationTime);

private:
    std::shared_ptr<SampleBufferPoolCore> _core;
};

}  // namespace ovrix::compat
