// Archives of target images: the input is a zip of JPEG and PNG images with an optional
// ".metadata" description, read into target models as an on-device dataset reads it. Every model
// made holds its grey target image at the size it reports, within the dataset's bounds on a
// target's size and side ratio, and all of them within the bound on a build's pixels.
#include "common/core/FreeImageLifetime.h"
#include "engine/recognition/OXMTClassification.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/ovrix-fuzz-targets-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0) {
        return 0;
    }
    close(descriptor);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const keldra::OXMTClassification dataset;
    std::vector<keldra::Model2d> models;
    dataset.loadZipfile(path, models);
    unlink(path);
    std::int64_t pixels = 0;
    for (const keldra::Model2d& model : models) {
        const keldra::Image<unsigned char>& image = model->targetImage;
        const std::int64_t longer = std::max(model->width, model->height);
        const std::int64_t shorter = std::min(model->width, model->height);
        pixels += static_cast<std::int64_t>(model->width) * model->height;
        const bool sound = model->width > 0 && model->height > 0 && image.width == model->width &&
                           image.height == model->height && image.channels == 1 &&
                           static_cast<std::int64_t>(model->width) * model->height <=
                               keldra::OXMTClassification::kMaxScaledPixels &&
                           longer <= keldra::OXMTClassification::kMaxAspectRatio * shorter;
        if (!sound) {
            std::abort();
        }
    }
    if (pixels > keldra::OXMTClassification::kMaxBuildPixels) {
        std::abort();
    }
    return 0;
}
