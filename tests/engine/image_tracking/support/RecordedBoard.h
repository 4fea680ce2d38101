#pragma once

#include "engine/foundation/Image.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <TooN/se3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace keldra::test {

// A recorded low-texture target: the 501 frames (384 x 288, grey) of Debian's visp-images-data
// sequence mire-2, a hand-held camera of focal length 500 px filming a dark board printed with
// five white dots. The target is the 192 x 114 crop of the first frame centred on the board's
// large dot.
class RecordedBoard {
public:
    static constexpr int kFrames = 501;
    static constexpr int kWidth = 384;
    static constexpr int kHeight = 288;
    static constexpr int kCropX = 56;
    static constexpr int kCropY = 155;
    static constexpr int kCropWidth = 192;
    static constexpr int kCropHeight = 114;
    static constexpr float kFocalLength = 500.0f;
    static constexpr const char* kFolder = "/usr/share/visp-images-data/ViSP-images/mire-2/";
    static constexpr const char* kMissing =
        "needs the mire-2 sequence of visp-images-data (./scripts/install-deps.sh --test installs it)";

    bool installed() const { return std::filesystem::exists(path(1)) && std::filesystem::exists(path(kFrames)); }

    // Frame `number` (1 to kFrames); empty when it is missing or is not a binary grey image of
    // the sequence's size (the engine's own loader reads no PGM).
    Image<unsigned char> frame(int number) const {
        std::ifstream file(path(number), std::ios::binary);
        std::string magic;
        int width = 0;
        int height = 0;
        int maximum = 0;
        file >> magic >> width >> height >> maximum;
        file.get();
        if (!file || magic != "P5" || width != kWidth || height != kHeight || maximum != 255) {
            return {};
        }
        Image<unsigned char> image(kWidth, kHeight, nullptr, FrameColorSpace::Grey);
        for (int row = 0; row < kHeight && file; ++row) {
            file.read(reinterpret_cast<char*>(image.ptr(0, row)), kWidth);
        }
        return file ? image : Image<unsigned char>();
    }

    // The target: the crop of the first frame.
    Image<unsigned char> crop() const {
        const Image<unsigned char> first = frame(1);
        if (first.width == 0) {
            return {};
        }
        Image<unsigned char> crop(kCropWidth, kCropHeight, nullptr, FrameColorSpace::Grey);
        for (int row = 0; row < kCropHeight; ++row) {
            for (int column = 0; column < kCropWidth; ++column) {
                *crop.ptr(column, row) = *first.ptr(kCropX + column, kCropY + row);
            }
        }
        return crop;
    }

    // The pose that shows the crop where it was cut from in the first frame: facing the camera at
    // the depth where a crop pixel spans a frame pixel (the longer side spans one plane unit).
    static TooN::SE3<float> startPose() {
        const float depth = kFocalLength / static_cast<float>(kCropWidth);
        const float centreX = static_cast<float>(kCropX) + 0.5f * kCropWidth - 0.5f * kWidth;
        const float centreY = static_cast<float>(kCropY) + 0.5f * kCropHeight - 0.5f * kHeight;
        return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(centreX * depth / kFocalLength,
                                                                     centreY * depth / kFocalLength, depth - 1.0f));
    }

private:
    static std::string path(int number) {
        char name[32];
        std::snprintf(name, sizeof(name), "image.%04d.pgm", number);
        return std::string(kFolder) + name;
    }
};

}  // namespace keldra::test
