#pragma once

// A textured box of 10 x 8 x 6 cm, as the object tracker's end-to-end tests and benchmark see
// it: frames rendered by ray casting, 3 x 3 rays a pixel along the edges, through a 640 x 480
// pinhole camera of f = 500 (the faces carry crops of Debian's opencv-doc photographs box.png and
// graf1.png, one millimetre a texel, lit from one side so that the creases show; seeded smooth
// textures when a picture is missing), the map an object target brings (keyframes around the box
// with the engine's ORB features, a point on the face under each feature, joined across
// keyframes), and its edge model from the known geometry: samples along the twelve edges with a
// visibility table over viewing directions.

#include "engine/foundation/Image.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"
#include "tests/engine/object_tracking/support/RenderScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"
#include "tests/engine/support/SmoothTexture.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// The rendered frame and how many of its pixels show the box.
struct BoxView {
    Image<unsigned char> image;
    int boxPixels = 0;
};

class TexturedBox {
public:
    // Half sizes in metres, the box centred on the model origin.
    static constexpr float kHalf[3] = {0.05f, 0.04f, 0.03f};
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr unsigned char kBackground = 30;
    // The camera's focal length in pixels, principal point at the image centre: a field of view
    // of 65 degrees, in which the box spans about 100 pixels.
    static constexpr float kFocal = 500.0f;
    // Texture resolution: about one texel a pixel at 0.5 m.
    static constexpr float kTexelsPerMetre = 1000.0f;

    TexturedBox() {
        // Face 2 a + (sign < 0): +x, -x, +y, -y, +z, -z. The top shows part of the packet in
        // box.png at its own scale; the sides crops of graf1.png at a third of its size, where
        // its strokes are finer than the faces.
        const Image<unsigned char> packet = reducedPhotograph("box.png", 1);
        const Image<unsigned char> wall = reducedPhotograph("graf1.png", 3);
        static constexpr int kCrops[6][2] = {{10, 20}, {150, 10}, {110, 100}, {20, 105}, {120, 60}, {160, 110}};
        const TooN::Vector<3, float> light = TooN::makeVector(0.3f, 0.5f, 0.8f) / std::sqrt(0.98f);
        for (int face = 0; face < 6; ++face) {
            const int axis = face / 2;
            const int columns = texels(kHalf[(axis + 1) % 3]);
            const int rows = texels(kHalf[(axis + 2) % 3]);
            _faces[face] = crop(face == 4 ? packet : wall, kCrops[face][0], kCrops[face][1], columns, rows);
            if (_faces[face].data == nullptr) {
                _faces[face] = SmoothTexture(static_cast<std::uint32_t>(11 + face), 6.0f).image(columns, rows);
            }
            _shade[face] = 0.45f + 0.55f * std::max(0.0f, (face % 2 == 0 ? 1.0f : -1.0f) * light[axis]);
        }
    }

    // Rays a pixel side where the outline or a crease crosses the pixel, as a camera integrates
    // over its pixels: with one ray a pixel those edges come out as staircases whose gradients
    // point up to 10 degrees off the edge's normal, more than the tracker's edge matching accepts,
    // and a third of the edge points of an exact pose fail.
    static constexpr int kSamplesPerSide = 3;

    // The frame of a camera at `pose` (camera from model).
    BoxView render(const TooN::SE3<float>& pose) const {
        BoxView view;
        std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight, kBackground);
        const TooN::SE3<float> modelFromCamera = pose.inverse();
        const TooN::Vector<3, float> centre = modelFromCamera.get_translation();
        const TooN::Matrix<3, 3, float> R = modelFromCamera.get_rotation().get_matrix();
        // One ray a pixel first; where a pixel's face differs from a neighbour's, the outline or a
        // crease crosses it, and it gets the mean of kSamplesPerSide^2 rays. Only pixels of the
        // box's image rectangle can meet it.
        std::vector<signed char> faces(pixels.size(), -1);
        const auto at = [](int u, int v) { return static_cast<std::size_t>(v) * kWidth + static_cast<std::size_t>(u); };
        const Rectangle box = imageRectangle(pose);
        for (int v = box.top; v < box.bottom; ++v) {
            for (int u = box.left; u < box.right; ++u) {
                int face = -1;
                TooN::Vector<3, float> hit;
                if (intersect(centre, R * rayOf(static_cast<float>(u), static_cast<float>(v)), face, hit)) {
                    pixels[at(u, v)] = shadeAt(face, hit);
                    faces[at(u, v)] = static_cast<signed char>(face);
                }
            }
        }
        constexpr float kSamples = static_cast<float>(kSamplesPerSide * kSamplesPerSide);
        for (int v = box.top; v < box.bottom; ++v) {
            for (int u = box.left; u < box.right; ++u) {
                const signed char face = faces[at(u, v)];
                const bool border = (u > 0 && faces[at(u - 1, v)] != face) || (u + 1 < kWidth && faces[at(u + 1, v)] != face) ||
                                    (v > 0 && faces[at(u, v - 1)] != face) || (v + 1 < kHeight && faces[at(u, v + 1)] != face);
                if (!border) {
                    view.boxPixels += face >= 0 ? 1 : 0;
                    continue;
                }
                float sum = 0.0f;
                bool onBox = false;
                for (int sv = 0; sv < kSamplesPerSide; ++sv) {
                    for (int su = 0; su < kSamplesPerSide; ++su) {
                        const TooN::Vector<3, float> ray =
                            R * rayOf(static_cast<float>(u) + subPixel(su), static_cast<float>(v) + subPixel(sv));
                        int sampleFace = -1;
                        TooN::Vector<3, float> hit;
                        if (intersect(centre, ray, sampleFace, hit)) {
                            sum += static_cast<float>(shadeAt(sampleFace, hit));
                            onBox = true;
                        } else {
                            sum += static_cast<float>(kBackground);
                        }
                    }
                }
                pixels[at(u, v)] = static_cast<unsigned char>(std::lround(sum / kSamples));
                view.boxPixels += onBox ? 1 : 0;
            }
        }
        view.image = Image<unsigned char>(kWidth, kHeight, pixels.data(), FrameColorSpace::Grey);
        return view;
    }

    static CameraModel_<float> camera() { return pinholeCamera(kWidth, kHeight, kFocal); }

    // The frame prepared as the engine hands it to the object tracker: ORB features, the
    // pyramid and the gradient images; `frame` / 30 s its time stamp.
    MultiFrame frameAt(const TooN::SE3<float>& pose, int frame = 0) const { return prepared(render(pose).image, frame); }
    static MultiFrame prepared(const Image<unsigned char>& image, int frame) {
        MultiFrame frames = multiFrameOf(preparedFrame(image, frame));
        frames.keyFrames.front().setCameraModel(camera());
        frames.computeGradientImages();
        return frames;
    }

    // Where the ray of pixel (u, v) of a camera at `pose` meets the box, in model coordinates;
    // false when it misses, or lands within `margin` of an edge (a feature there straddles the
    // background or two faces).
    static bool surfaceAt(const TooN::SE3<float>& pose, float u, float v, TooN::Vector<3, float>& point,
                          float margin = 0.0f) {
        const TooN::SE3<float> modelFromCamera = pose.inverse();
        int face = -1;
        if (!intersect(modelFromCamera.get_translation(), modelFromCamera.get_rotation() * rayOf(u, v), face, point)) {
            return false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (axis != face / 2 && kHalf[axis] - std::abs(point[axis]) < margin) {
                return false;
            }
        }
        return true;
    }

    // The camera 0.5 m from the box centre at `azimuth` about the z axis and `elevation` above
    // the xy plane (degrees), looking at the centre, image up towards +z.
    static TooN::SE3<float> orbitPose(float azimuth, float elevation, float distance = 0.5f) {
        const float a = azimuth * 0.017453292f;
        const float e = elevation * 0.017453292f;
        return lookAtOrigin(distance * TooN::makeVector(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)));
    }

    // The keyframes of the map: two rings, at 25 and 45 degrees of elevation, of azimuths 15 to
    // 75 degrees, seeing the +x, +y and +z faces.
    static std::vector<TooN::SE3<float>> keyFramePoses() {
        std::vector<TooN::SE3<float>> poses;
        for (const float elevation : {25.0f, 45.0f}) {
            for (const float azimuth : {15.0f, 35.0f, 55.0f, 75.0f}) {
                poses.push_back(orbitPose(azimuth, elevation));
            }
        }
        return poses;
    }

    // Fills `map` (named "box") with the keyframes, their points and the edge model.
    void buildMap(Map& map) const {
        map.setName("box");
        for (const TooN::SE3<float>& pose : keyFramePoses()) {
            KeyFrame keyFrame = preparedFrame(render(pose).image);
            keyFrame.setCameraModel(camera());
            keyFrame.setCamFromWorld(pose);
            addMappedKeyFrame(
                map, keyFrame,
                [&](const TooN::Vector<2, float>& pixel, TooN::Vector<3, float>& point) {
                    return surfaceAt(pose, pixel[0], pixel[1], point, 0.002f);
                },
                0.002f);
        }
        map.setEdgeModel(edgeModel());
    }

    // Samples every 2.5 mm along the twelve edges (line directions of 1 cm, score 1), visible
    // from a camera when one of the two faces meeting there faces it, looked up in a table of
    // cameras 0.5 m from the centre every 10 degrees of azimuth and of elevation (-80 to 80).
    static std::shared_ptr<EdgeModel> edgeModel() {
        auto model = std::make_shared<EdgeModel>();
        std::vector<std::array<int, 2>> faces;  // the two faces of each sample
        for (int axis = 0; axis < 3; ++axis) {
            const int a = (axis + 1) % 3;
            const int b = (axis + 2) % 3;
            const float length = 2.0f * kHalf[axis];
            const auto count = static_cast<int>(std::lround(length / 0.0025f));
            for (const float sa : {1.0f, -1.0f}) {
                for (const float sb : {1.0f, -1.0f}) {
                    for (int i = 0; i < count; ++i) {
                        TooN::Vector<3, float> position = TooN::Zeros;
                        position[axis] = -kHalf[axis] + (static_cast<float>(i) + 0.5f) * length / static_cast<float>(count);
                        position[a] = sa * kHalf[a];
                        position[b] = sb * kHalf[b];
                        TooN::Vector<3, float> direction = TooN::Zeros;
                        direction[axis] = 0.01f;
                        model->lineModel.push_back(edgePoint(position, direction, 1.0f));
                        faces.push_back({2 * a + (sa < 0 ? 1 : 0), 2 * b + (sb < 0 ? 1 : 0)});
                    }
                }
            }
        }
        std::vector<std::pair<TooN::SE3<float>, std::vector<int>>> entries;
        for (int elevation = -80; elevation <= 80; elevation += 10) {
            for (int azimuth = 0; azimuth < 360; azimuth += 10) {
                const TooN::SE3<float> pose = orbitPose(static_cast<float>(azimuth), static_cast<float>(elevation));
                const TooN::Vector<3, float> eye = pose.inverse().get_translation();
                std::vector<int> flags;
                for (const std::array<int, 2>& pair : faces) {
                    flags.push_back(facesCamera(pair[0], eye) || facesCamera(pair[1], eye) ? 1 : 0);
                }
                entries.emplace_back(pose, flags);
            }
        }
        model->edgeVisibilityLut = visibilityTable(entries);
        model->updateScale();
        return model;
    }

    // The test sequence, frame k of 120: the camera circles the box 0.5 m from its centre,
    // 0.4 degrees of azimuth a frame from 20 degrees, its elevation swinging about 35 degrees.
    // From frame 40 it turns away about its own vertical axis, 44 degrees over 30 frames, easing
    // in and out as a hand-held camera does (at most 2.3 degrees, 20 pixels, a frame); the box
    // has left the image before frame 70. It holds there until frame 76 and turns back the same
    // way until frame kTurnBackEnds.
    static constexpr int kSequenceFrames = 120;
    static constexpr int kTurnFrames = 30;
    static constexpr int kTurnBackEnds = 106;
    static TooN::SE3<float> sequencePose(int k) {
        const auto f = static_cast<float>(k);
        const float elevation = 35.0f + 8.0f * std::sin(6.2831853f * f / static_cast<float>(kSequenceFrames));
        const auto eased = [](float start, float t) {
            const float phase = std::clamp((t - start) / static_cast<float>(kTurnFrames), 0.0f, 1.0f);
            return 0.5f - 0.5f * std::cos(3.14159265f * phase);
        };
        const float turn = 44.0f * (eased(40.0f, f) - eased(static_cast<float>(kTurnBackEnds - kTurnFrames), f));
        const TooN::SO3<float> away(TooN::makeVector(0.0f, turn * 0.017453292f, 0.0f));
        return TooN::SE3<float>(away, TooN::makeVector(0.0f, 0.0f, 0.0f)) * orbitPose(20.0f + 0.4f * f, elevation);
    }

    // What a recogniser would hand over for a frame at `truth`: off by 6 mm and 1.5 degrees.
    static TooN::SE3<float> recognisedPose(const TooN::SE3<float>& truth) {
        const TooN::SE3<float> error(TooN::SO3<float>(TooN::makeVector(0.015f, -0.018f, 0.01f)),
                                     TooN::makeVector(0.004f, -0.003f, 0.003f));
        return error * truth;
    }

    // All eight corners project at least `margin` pixels inside the image.
    static bool wholeInView(const TooN::SE3<float>& pose, float margin = 8.0f) {
        for (int corner = 0; corner < 8; ++corner) {
            const TooN::Vector<3, float> inCamera = pose * cornerOf(corner);
            if (inCamera[2] <= 0.0f) {
                return false;
            }
            const float u = kFocal * inCamera[0] / inCamera[2] + 320.0f;
            const float v = kFocal * inCamera[1] / inCamera[2] + 240.0f;
            if (u < margin || v < margin || u > static_cast<float>(kWidth) - 1.0f - margin ||
                v > static_cast<float>(kHeight) - 1.0f - margin) {
                return false;
            }
        }
        return true;
    }

private:
    // Corner `corner` (0 to 7) of the box in model coordinates: bits 0, 1 and 2 pick the + side
    // of x, y and z.
    static TooN::Vector<3, float> cornerOf(int corner) {
        return TooN::makeVector((corner & 1) != 0 ? kHalf[0] : -kHalf[0], (corner & 2) != 0 ? kHalf[1] : -kHalf[1],
                                (corner & 4) != 0 ? kHalf[2] : -kHalf[2]);
    }

    // Pixel columns [left, right) and rows [top, bottom).
    struct Rectangle {
        int left;
        int top;
        int right;
        int bottom;
    };

    // The pixels around the box's projected corners, with two pixels to spare; the whole image
    // when a corner is not in front of the camera.
    static Rectangle imageRectangle(const TooN::SE3<float>& pose) {
        float left = static_cast<float>(kWidth);
        float top = static_cast<float>(kHeight);
        float right = 0.0f;
        float bottom = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            const TooN::Vector<3, float> inCamera = pose * cornerOf(corner);
            if (!(inCamera[2] > 0.01f)) {
                return {0, 0, kWidth, kHeight};
            }
            const float u = kFocal * inCamera[0] / inCamera[2] + 320.0f;
            const float v = kFocal * inCamera[1] / inCamera[2] + 240.0f;
            left = std::min(left, u);
            top = std::min(top, v);
            right = std::max(right, u);
            bottom = std::max(bottom, v);
        }
        const auto clamped = [](float value, int limit) {
            return static_cast<int>(std::clamp(value, 0.0f, static_cast<float>(limit)));
        };
        return {clamped(std::floor(left) - 2.0f, kWidth), clamped(std::floor(top) - 2.0f, kHeight),
                clamped(std::ceil(right) + 3.0f, kWidth), clamped(std::ceil(bottom) + 3.0f, kHeight)};
    }

    // The offset of sample `i` of kSamplesPerSide from the pixel centre.
    static float subPixel(int i) {
        return (static_cast<float>(i) + 0.5f) / static_cast<float>(kSamplesPerSide) - 0.5f;
    }

    static int texels(float half) { return static_cast<int>(std::lround(2.0f * kTexelsPerMetre * half)); }

    // The ray of pixel (u, v) in camera coordinates (the pixel centre at integer coordinates).
    static TooN::Vector<3, float> rayOf(float u, float v) {
        return TooN::makeVector((u - 320.0f) / kFocal, (v - 240.0f) / kFocal, 1.0f);
    }

    // The photograph `name` of the opencv-doc samples in grey, each `factor` x `factor` block
    // averaged into one pixel; empty when it is missing.
    static Image<unsigned char> reducedPhotograph(const std::string& name, int factor) {
        ovrix::common_code::InitializeFreeImageIfNeeded();
        Image<unsigned char> loaded;
        Image<unsigned char>::loadFromFile(kPhotographFolder + name, loaded);
        ovrix::common_code::DeInitialiseFreeImageIfNeeded();
        Image<unsigned char> grey;
        if (loaded.data == nullptr) {
            return grey;
        }
        Image<unsigned char>::convertToGreyscale(loaded, grey);
        const int width = grey.width / factor;
        const int height = grey.height / factor;
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        sum += *grey.ptr(factor * x + dx, factor * y + dy);
                    }
                }
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    static_cast<unsigned char>((sum + factor * factor / 2) / (factor * factor));
            }
        }
        return Image<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
    }

    // The width x height pixels of `image` from (x, y) on; empty when it does not hold them.
    static Image<unsigned char> crop(const Image<unsigned char>& image, int x, int y, int width, int height) {
        if (image.data == nullptr || x + width > image.width || y + height > image.height) {
            return {};
        }
        std::vector<unsigned char> pixels;
        for (int row = 0; row < height; ++row) {
            pixels.insert(pixels.end(), image.ptr(x, y + row), image.ptr(x, y + row) + width);
        }
        return Image<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
    }

    static bool facesCamera(int face, const TooN::Vector<3, float>& eye) {
        const int axis = face / 2;
        return (face % 2 == 0 ? eye[axis] : -eye[axis]) > kHalf[axis];
    }

    // The first crossing of the ray `origin` + t `ray` (t > 0) with the box: its face and point.
    static bool intersect(const TooN::Vector<3, float>& origin, const TooN::Vector<3, float>& ray, int& face,
                          TooN::Vector<3, float>& point) {
        float enter = 0.0f;
        float leave = 1e30f;
        face = -1;
        for (int axis = 0; axis < 3; ++axis) {
            if (std::abs(ray[axis]) < 1e-12f) {
                if (std::abs(origin[axis]) > kHalf[axis]) {
                    return false;
                }
                continue;
            }
            float near = (-kHalf[axis] - origin[axis]) / ray[axis];
            float far = (kHalf[axis] - origin[axis]) / ray[axis];
            int nearFace = 2 * axis + 1;
            if (near > far) {
                std::swap(near, far);
                nearFace = 2 * axis;
            }
            if (near > enter) {
                enter = near;
                face = nearFace;
            }
            leave = std::min(leave, far);
        }
        if (face < 0 || enter > leave) {
            return false;
        }
        point = origin + enter * ray;
        return true;
    }

    // The lit texture of `face` at model point `hit`, read bilinearly.
    unsigned char shadeAt(int face, const TooN::Vector<3, float>& hit) const {
        const int axis = face / 2;
        const int a = (axis + 1) % 3;
        const int b = (axis + 2) % 3;
        const Image<unsigned char>& texture = _faces[face];
        const float x = std::clamp(kTexelsPerMetre * (hit[a] + kHalf[a]) - 0.5f, 0.0f, static_cast<float>(texture.width - 1));
        const float y = std::clamp(kTexelsPerMetre * (kHalf[b] - hit[b]) - 0.5f, 0.0f, static_cast<float>(texture.height - 1));
        const int x0 = std::min(static_cast<int>(x), texture.width - 2);
        const int y0 = std::min(static_cast<int>(y), texture.height - 2);
        const float fx = x - static_cast<float>(x0);
        const float fy = y - static_cast<float>(y0);
        const auto at = [&](int column, int row) { return static_cast<float>(*texture.ptr(column, row)); };
        const float value = (1.0f - fy) * ((1.0f - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                            fy * ((1.0f - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
        return static_cast<unsigned char>(std::clamp(std::lround(_shade[face] * value), 0L, 255L));
    }

    std::array<Image<unsigned char>, 6> _faces;
    std::array<float, 6> _shade{};
};

}  // namespace keldra::test
