#pragma once

#include "engine/foundation/Image.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace keldra::test {

// Frames of a real camera sequence: the 384 x 288 grey frames of the mire-2 sequence that
// Debian's visp-images-data package installs (a camera moving over a textured box in front of
// posters), read from their binary PGM files.

inline std::string mireFramePath(int index) {
    std::string number = std::to_string(index);
    number.insert(0, 4 - std::min<std::size_t>(number.size(), 4), '0');
    return "/usr/share/visp-images-data/ViSP-images/mire-2/image." + number + ".pgm";
}

// An 8-bit binary PGM ("P5", maximum 255) as one grey channel; empty when the file is missing or
// is not such a picture.
inline Image<unsigned char> readPgm(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    long long width = 0;
    long long height = 0;
    int maximum = 0;
    file >> magic;
    // Comment lines may stand between the header's fields.
    const auto field = [&file](auto& value) {
        file >> std::ws;
        while (file.peek() == '#') {
            std::string comment;
            std::getline(file, comment);
            file >> std::ws;
        }
        file >> value;
    };
    field(width);
    field(height);
    field(maximum);
    if (!file || magic != "P5" || maximum != 255 || width <= 0 || height <= 0 ||
        !Image<unsigned char>::withinDecodeBudget(width, height)) {
        return {};
    }
    file.get();  // the single whitespace before the pixels
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height));
    file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (file.gcount() != static_cast<std::streamsize>(pixels.size())) {
        return {};
    }
    return Image<unsigned char>(static_cast<int>(width), static_cast<int>(height), pixels.data(),
                                FrameColorSpace::Grey);
}

// The width x height pixels of `source` from (x, y) on, copied; empty when they do not fit.
inline Image<unsigned char> cropOf(const Image<unsigned char>& source, int x, int y, int width, int height) {
    if (source.data == nullptr || x < 0 || y < 0 || x + width > source.width || y + height > source.height) {
        return {};
    }
    Image<unsigned char> crop(width, height, nullptr, FrameColorSpace::Grey);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            *crop.ptr(column, row) = *source.ptr(x + column, y + row);
        }
    }
    return crop;
}

// `image` sampled bilinearly at (x, y), positions clamped to its pixels: a pattern over template
// coordinates that shows a real picture.
inline float sampledAt(const Image<unsigned char>& image, float x, float y) {
    const float cx = std::clamp(x, 0.0f, static_cast<float>(image.width - 1));
    const float cy = std::clamp(y, 0.0f, static_cast<float>(image.height - 1));
    const int ix = std::min(static_cast<int>(cx), image.width - 2);
    const int iy = std::min(static_cast<int>(cy), image.height - 2);
    const float fx = cx - static_cast<float>(ix);
    const float fy = cy - static_cast<float>(iy);
    const auto p = [&image](int px, int py) { return static_cast<float>(*image.ptr(px, py)); };
    return (1.0f - fy) * ((1.0f - fx) * p(ix, iy) + fx * p(ix + 1, iy)) +
           fy * ((1.0f - fx) * p(ix, iy + 1) + fx * p(ix + 1, iy + 1));
}

}  // namespace keldra::test
