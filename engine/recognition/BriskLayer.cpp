/*
 * Builds and rebuilds the pyramid layers, and answers corner-score queries on them. A layer comes
 * either from the input image or from a finer layer, by halving or by two-thirds sampling. Every
 * rebuild ends with resetScoresAndDetectors, which sizes the score caches and both detectors from
 * img, so it must run after the image is set. detectCorners fills scoreImage for the corners found
 * across the whole layer. getScore fills the cache lazily everywhere else, backed by
 * strengthImage, and getAgastScore interpolates getScore. All indexing uses img.width as the row
 * step, because the layer's own images have no row gaps.
 */
#include "engine/recognition/BriskLayer.h"

#include "engine/imaging/ImageRoutines.h"

#include <cstddef>

namespace rororiRodorazi {

using keldra::FrameColorSpace;

BriskLayer::BriskLayer() = default;

BriskLayer::BriskLayer(const keldra::BaseLayer<unsigned char>& image, float scale, float offset) {
    rebuild(image, scale, offset);
}

BriskLayer::BriskLayer(const BriskLayer& source, int mode) {
    rebuild(source, mode);
}

void BriskLayer::rebuild(const keldra::BaseLayer<unsigned char>& image, float scale, float offset) {
    // Rows are copied one by one through the source's stride, so a view into a wider image
    // reads its own pixels. Anything but one channel makes an empty layer, where no corner is
    // found.
    if (image.channels == 1 && image.data != nullptr && image.width > 0 && image.height > 0) {
        img.resize(image.width, image.height, image.data, image.stride, FrameColorSpace::Grey);
    } else {
        img.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    }
    layerScale = scale;
    layerOffset = offset;
    resetScoresAndDetectors();
}

void BriskLayer::rebuild(const BriskLayer& source, int mode) {
    const int width = source.img.width;
    const int height = source.img.height;
    if (mode == 0) {
        img.resize(width / 2, height / 2, nullptr, 0, FrameColorSpace::Grey);
        if (img.width > 0 && img.height > 0) {
            // The source layer's rows have no gaps, so its width and its pixel count describe it
            // fully. The guard skips sources narrower or shorter than 2 pixels, whose halved size
            // is empty.
            keldra::ir_subsample2x(img.data, source.img.data, width, width * height);
        }
        layerScale = 2.0f * source.layerScale;
    } else {
        img.resize(width / 3 * 2, height / 3 * 2, nullptr, 0, FrameColorSpace::Grey);
        twothirdsample(source.img, img);
        layerScale = 1.5f * source.layerScale;
    }
    // Maps a layer pixel centre into the input image. Halving a scale-1 layer gives scale 2 and
    // offset 0.5; two-thirds sampling of it gives scale 1.5 and offset 0.25.
    layerOffset = 0.5f * layerScale - 0.5f;
    resetScoresAndDetectors();
}

void BriskLayer::resetScoresAndDetectors() {
    scoreImage.resize(img.width, img.height, nullptr, 0, FrameColorSpace::Grey);
    strengthImage.resize(img.width, img.height, nullptr, 0, FrameColorSpace::Grey);
    oast.set_imageSize(img.width, img.height);
    oast.set_threshold(0);
    agast.set_imageSize(img.width, img.height);
    agast.set_threshold(0);
}

const std::vector<CvPoint>& BriskLayer::detectCorners(std::uint8_t threshold) {
    // Detection and scoring share this threshold. scores() lines up with found by index, so score
    // i belongs to corner i.
    oast.set_threshold(threshold);
    const std::vector<CvPoint>& found = oast.detect(img.data);
    oast.score(img.data);
    const std::vector<int>& scores = oast.scores();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(found[i].y) * img.width + found[i].x;
        scoreImage.data[at] = static_cast<std::uint8_t>(scores[i]);
    }
    return found;
}

std::uint8_t BriskLayer::getScore(int x, int y, std::uint8_t threshold) {
    if (x < 3 || y < 3 || x >= img.width - 3 || y >= img.height - 3) {
        return 0;
    }
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * img.width + x;
    unsigned char& cached = scoreImage.data[at];
    if (cached > 2) {
        return cached;
    }
    // The score s at threshold 0 decides every threshold t: the search at t - 1 returns s
    // whenever s is at least t, and something below t (taken as 0) otherwise.
    unsigned char& strength = strengthImage.data[at];
    if (strength == 0) {
        // Reset because detectCorners leaves the detector at the layer's detection threshold, and
        // the stored strength must be the score at threshold 0.
        oast.set_threshold(0);
        strength = static_cast<unsigned char>(oast.cornerScore(img.data + at) + 1);
    }
    // Example: a strength of 41 means score 40. Asked at threshold 30, the cache gets 40; asked at
    // 50, it gets 0. Since 0 reads as unknown, a later ask at 30 still returns 40, taken from
    // strengthImage without a new search.
    const int score = strength - 1;
    cached = static_cast<unsigned char>(score >= threshold ? score : 0);
    return cached;
}

std::uint8_t BriskLayer::getAgastScore(float x, float y, std::uint8_t threshold) {
    const int xi = static_cast<int>(x);
    const int yi = static_cast<int>(y);
    const float fx = x - static_cast<float>(xi);
    const float fy = y - static_cast<float>(yi);
    const float rx = 1.0f - fx;
    const float ry = 1.0f - fy;
    const float s00 = getScore(xi, yi, threshold);
    const float s10 = getScore(xi + 1, yi, threshold);
    const float s01 = getScore(xi, yi + 1, threshold);
    const float s11 = getScore(xi + 1, yi + 1, threshold);
    // Example at (10.25, 4.5): rx is 0.75 and ry is 0.5, so s00, s10, s01 and s11 weigh 0.375,
    // 0.125, 0.375 and 0.125.
    return static_cast<std::uint8_t>(rx * ry * s00 + fx * ry * s10 + rx * fy * s01 + fx * fy * s11);
}

std::uint8_t BriskLayer::getAgastScore5_8(int x, int y) {
    if (x < 2 || y < 2 || x >= img.width - 2 || y >= img.height - 2) {
        return 0;
    }
    agast.set_threshold(0);
    return static_cast<std::uint8_t>(agast.cornerScore(img.data + static_cast<std::ptrdiff_t>(y) * img.width + x));
}

void BriskLayer::twothirdsample(const keldra::BaseLayer<unsigned char>& source,
                                keldra::Image<unsigned char>& destination) {
    const int width = source.width;
    const int height = source.height;
    if (width < 3 || static_cast<long long>(width) * height < 9) {
        return;
    }
    const int outWidth = width / 3 * 2;
    const int outHeight = height / 3 * 2;
    if (destination.width != outWidth || destination.height != outHeight || destination.channels != 1) {
        destination.resize(outWidth, outHeight, nullptr, 0, FrameColorSpace::Grey);
    }
    const std::ptrdiff_t stride = source.stride;
    for (int by = 0; by < height / 3; ++by) {
        const unsigned char* r0 = source.data + 3 * by * stride;
        const unsigned char* r1 = r0 + stride;
        const unsigned char* r2 = r1 + stride;
        // Output rows are written with outWidth as the row step, so the destination's rows must
        // have no gaps.
        unsigned char* top = destination.data + static_cast<std::ptrdiff_t>(2 * by) * outWidth;
        unsigned char* bottom = top + outWidth;
        for (int bx = 0; bx < width / 3; ++bx, r0 += 3, r1 += 3, r2 += 3, top += 2, bottom += 2) {
            const int centre = r1[1];
            // Each output pixel weighs its nearest corner 3/8, the two edge neighbours 1/4 each
            // and the centre 1/8, with truncating shifts. A uniform block of 100 stays 100.
            top[0] = static_cast<unsigned char>((r0[0] + r0[1] + r1[0] + ((r0[0] + centre) >> 1)) >> 2);
            top[1] = static_cast<unsigned char>((r0[1] + r0[2] + r1[2] + ((r0[2] + centre) >> 1)) >> 2);
            bottom[0] = static_cast<unsigned char>((r1[0] + r2[0] + r2[1] + ((r2[0] + centre) >> 1)) >> 2);
            bottom[1] = static_cast<unsigned char>((r1[2] + r2[1] + r2[2] + ((r2[2] + centre) >> 1)) >> 2);
        }
    }
}

}  // namespace rororiRodorazi
