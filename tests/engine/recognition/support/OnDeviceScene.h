#pragma once

// Targets of a dataset built on the device and a key frame that shows some of them: 256 x 192
// planar targets whose keypoints sit at integer positions with random 32-byte rows, cylinder
// targets from a CylinderScene, every target's own forest trained and the dataset's over all; the frame's keypoints are target keypoints under known maps with their rows copied, on
// a blank (or given) 640 x 480 level-0 image seen by the two-view test camera.

#include "engine/compute/ComputeEngine.h"
#include "engine/foundation/Image.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/OXCEntry.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/recognition/RandomForestOXMT_HE.h"
#include "tests/engine/recognition/support/CylinderScene.h"

#include <TooN/TooN.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace keldra::test {

// A planar entry as a dataset makes it from `image`: the ORB keypoints and rows of the dataset
// kernel, seven levels.
inline OXCEntry datasetEntry(Image<unsigned char>& image) {
    std::vector<Level> levels(7);
    for (std::size_t i = 1; i < levels.size(); ++i) {
        levels[i].subSampling = SubSampling::Half;
    }
    OXCEntry entry;
    cmp::ComputeEngine::get_instance().orb_recognition_HE(false, image, levels, entry.keypoints,
                                                          entry.descriptorLayer, std::vector<int>(7, 4), 1024,
                                                          nullptr, nullptr, cmp::ComputeEngine::FunctionType::ANY);
    entry.model->width = image.width;
    entry.model->height = image.height;
    return entry;
}

// `target` drawn into `frame` with its top-left corner at `at`, cut at the frame's edges.
inline void paste(Image<unsigned char>& frame, const Image<unsigned char>& target, const Vec2& at) {
    const int ox = static_cast<int>(at[0]);
    const int oy = static_cast<int>(at[1]);
    for (int y = std::max(0, oy); y < std::min(frame.height, oy + target.height); ++y) {
        for (int x = std::max(0, ox); x < std::min(frame.width, ox + target.width); ++x) {
            *frame.ptr(x, y) = *target.ptr(x - ox, y - oy);
        }
    }
}

// The target image pasted at `at` of a 640 x 480 frame of grey 128.
inline Image<unsigned char> framePasting(const Image<unsigned char>& target, const Vec2& at) {
    std::vector<unsigned char> grey(640 * 480, 128);
    Image<unsigned char> frame(640, 480, grey.data(), FrameColorSpace::Grey);
    paste(frame, target, at);
    return frame;
}

class OnDeviceScene {
public:
    static constexpr int kTargetWidth = 256;
    static constexpr int kTargetHeight = 192;

    explicit OnDeviceScene(unsigned seed) : random(seed) {}

    // A planar target of `count` keypoints at distinct random integer positions; returns its index.
    int addPlanar(int count) {
        OXCEntry entry;
        std::uniform_int_distribution<int> u(0, kTargetWidth - 1);
        std::uniform_int_distribution<int> v(0, kTargetHeight - 1);
        std::vector<unsigned char> rows;
        std::vector<bool> taken(static_cast<std::size_t>(kTargetWidth * kTargetHeight), false);
        while (static_cast<int>(entry.keypoints.size()) < count) {
            const int x = u(random);
            const int y = v(random);
            if (taken[static_cast<std::size_t>(y * kTargetWidth + x)]) {
                continue;
            }
            taken[static_cast<std::size_t>(y * kTargetWidth + x)] = true;
            InterestPoint point;
            point.coordsPixel = TooN::makeVector(static_cast<float>(x), static_cast<float>(y));
            entry.keypoints.push_back(point);
            for (int b = 0; b < 32; ++b) {
                rows.push_back(static_cast<unsigned char>(random() & 0xFF));
            }
        }
        entry.descriptorLayer = Layer<unsigned char>(32, count, rows.data(), FrameColorSpace::Grey);
        entry.model->width = kTargetWidth;
        entry.model->height = kTargetHeight;
        entry.model->targetType = 0;
        return add(std::move(entry));
    }

    // Any target; returns its index.
    int add(OXCEntry entry) {
        entries.push_back(std::move(entry));
        return static_cast<int>(entries.size()) - 1;
    }

    // Trains every target's own forest, as a dataset does when it makes the target.
    void train() {
        for (OXCEntry& entry : entries) {
            entry.targetForest = std::make_shared<RandomForestOXMT_HE>(8, 4);
            entry.targetForest->train(entry);
        }
    }

    // A dataset of the targets, its forest trained over them.
    std::shared_ptr<OXMTClassification> dataset() const {
        auto made = std::make_shared<OXMTClassification>();
        made->appendEntries(entries);
        return made;
    }

    // A frame keypoint at `pixel` with the row of keypoint `i` of target `k`.
    void show(int k, int i, const Vec2& pixel) {
        const Layer<unsigned char>& rows = entries[static_cast<std::size_t>(k)].descriptorLayer;
        const unsigned char* row = rows.ptr(0, i);
        frameRows.insert(frameRows.end(), row, row + rows.width);
        InterestPoint point;
        point.coordsPixel = pixel;
        frameKeypoints.push_back(point);
    }

    // Keypoints first to first + count - 1 of target k where `map` puts them.
    void showMapped(int k, int first, int count, const std::function<Vec2(const Vec2&)>& map) {
        for (int i = first; i < first + count; ++i) {
            show(k, i, map(entries[static_cast<std::size_t>(k)].keypoints[static_cast<std::size_t>(i)].coordsPixel));
        }
    }

    // Keypoints first to first + count - 1 of planar target k seen under `pose`.
    void showPlanar(int k, int first, int count, const TooN::SE3<float>& pose) {
        showMapped(k, first, count, [&pose](const Vec2& t) { return planarSeenAt(pose, t); });
    }

    // A frame keypoint at `pixel` with a random row.
    void addDistractor(const Vec2& pixel) {
        for (int b = 0; b < 32; ++b) {
            frameRows.push_back(static_cast<unsigned char>(random() & 0xFF));
        }
        InterestPoint point;
        point.coordsPixel = pixel;
        frameKeypoints.push_back(point);
    }

    // The key frame: `image` (a blank 640 x 480 one when empty) as level 0, the frame keypoints
    // and their rows.
    KeyFrame keyFrame(const Image<unsigned char>& image = Image<unsigned char>()) const {
        KeyFrame frame;
        frame.getLevel(0).image =
            image.width > 0 ? image : Image<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey);
        frame->interestPoints = frameKeypoints;
        frame->descriptors = Layer<unsigned char>(32, static_cast<int>(frameKeypoints.size()),
                                                  frameRows.empty() ? nullptr : frameRows.data(),
                                                  FrameColorSpace::Grey);
        return frame;
    }

    // Where the two-view camera sees pixel `t` of a 256 x 192 planar target under `pose`: the
    // target lies on z = 1, its longer side spanning -0.5 to 0.5 around its centre.
    static Vec2 planarSeenAt(const TooN::SE3<float>& pose, const Vec2& t) {
        const TooN::Vector<3, float> onPlane = TooN::makeVector(t[0] / kTargetWidth - 0.5f,
                                                                t[1] / kTargetWidth - 0.375f, 1.0f);
        const Point2d_<float> p = projectToPixels(pose * onPlane);
        return TooN::makeVector(p.x, p.y);
    }

    std::mt19937 random;
    std::vector<OXCEntry> entries;
    std::vector<InterestPoint> frameKeypoints;
    std::vector<unsigned char> frameRows;
};

}  // namespace keldra::test
