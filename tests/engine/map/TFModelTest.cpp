/*
 * Checks TFModel, which runs an inference network that outputs 2-D keypoints and estimates the
 * camera pose by matching them to the object's stored 3-D keypoints. Most tests build a synthetic
 * Scene and a FakeInferenceRunner. The Scene has a pinhole camera, a pose, and random object
 * points with their exact pixels. The runner's first output holds those pixels moved by the pads
 * that centre the camera image in the network input, so recognize should recover the scene's pose.
 * Other tests cover the tensor shapes setupModel accepts and how the input tensor is filled.
 * Further tests cover failures that leave result.found false, storing the model bytes with
 * objectInfo, damaged bytes, and one network used from several threads.
 */
#include "engine/map/TFModel.h"

#include "engine/map/KeyFrame.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/inference/support/HostileBytes.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"
#include "tests/engine/map/support/FakeInferenceRunner.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::FakeInferenceRunner;
using test::floatTensor;

// An object seen by a pinhole camera of width x height pixels whose principal point is off the
// image centre: keypoints inside a box 8 units ahead, and their exact pixels.
struct Scene {
    CameraModel_<float> camera;
    TooN::SE3<float> pose;
    std::vector<TooN::Vector<3, float>> object;
    // Exact projection of each object point through camera and pose, in the same order as object.
    std::vector<TooN::Vector<2, float>> pixels;
};

Scene makeScene(int width, int height, int keypoints, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Scene scene;
    // For a 40 × 60 image: focal 54, cx 18 and cy 33, so the principal point is off the centre
    // (20, 30) and the pose estimate must use it.
    const float focal = 0.9f * static_cast<float>(std::max(width, height));
    const float cx = 0.45f * static_cast<float>(width);
    const float cy = 0.55f * static_cast<float>(height);
    scene.camera.setupCameraWithParams(width, height, {focal, focal, cx, cy}, DistortionMode(0));
    const TooN::SO3<float> rotation(test::drawnVector({0.3f * unit(random), 0.3f * unit(random), 0.3f}));
    // The object points lie in [-1, 1] on each axis, and the translation puts them about 8 units
    // ahead, which keeps each depth c[2] well above zero.
    scene.pose = TooN::SE3<float>(rotation, test::drawnVector({0.2f * unit(random), 0.2f * unit(random), 8.0f}));
    for (int i = 0; i < keypoints; ++i) {
        const TooN::Vector<3, float> point = test::drawnVector({unit(random), unit(random), unit(random)});
        const TooN::Vector<3, float> c = scene.pose * point;
        scene.object.push_back(point);
        // Pinhole projection u = f·x/z + cx, v = f·y/z + cy, with no distortion.
        scene.pixels.push_back(TooN::makeVector(focal * c[0] / c[2] + cx, focal * c[1] / c[2] + cy));
    }
    return scene;
}

// An RGB image whose every byte says where it is.
Image<unsigned char> patternImage(int width, int height, FrameColorSpace space = FrameColorSpace::RGB) {
    Image<unsigned char> image(width, height, nullptr, space);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = image.ptr(x, y);
            for (int c = 0; c < image.channels; ++c) {
                // For example, pixel (1, 2) channel 1 holds (7 + 26 + 61) % 256 = 94, so any
                // misplaced or swapped byte changes the expected input.
                pixel[c] = static_cast<unsigned char>((x * 7 + y * 13 + c * 61) % 256);
            }
        }
    }
    return image;
}

// A fake network with input [1, 64, 48, 3] and outputs [1, classes, keypoints, 2] and
// [1, classes, keypoints, 4]; class 0 gives the scene's pixels moved by the centring pads,
// later classes hold garbage.
struct FakeModel {
    TFModel model;
    // Points into the runner that model now owns, so tests can change outputs or read the last
    // input after setup.
    FakeInferenceRunner* runner = nullptr;
};

std::unique_ptr<FakeModel> fakeModel(const Scene& scene, int classes, int inputWidth = 48, int inputHeight = 64) {
    auto fake = std::make_unique<FakeModel>();
    const int keypoints = static_cast<int>(scene.object.size());
    auto runner = std::make_unique<FakeInferenceRunner>(
        std::vector<TensorDesc>{floatTensor({1, inputHeight, inputWidth, 3})},
        std::vector<TensorDesc>{floatTensor({1, classes, keypoints, 2}), floatTensor({1, classes, keypoints, 4})});
    // Integer division truncates toward zero: a 40 × 60 image gives pads 4 and 2, while a 51-wide
    // image gives (48 − 51) / 2 = −1, a crop.
    const float padX = static_cast<float>((inputWidth - scene.camera.cameraWidth) / 2);
    const float padY = static_cast<float>((inputHeight - scene.camera.cameraHeight) / 2);
    std::vector<float>& points = runner->output(0);
    for (int i = 0; i < keypoints; ++i) {
        points[2 * i] = scene.pixels[i][0] + padX;
        points[2 * i + 1] = scene.pixels[i][1] + padY;
    }
    // Every entry past class 0 is NaN for x and 1e9 for y, so a pose built from any later class
    // would fail.
    for (std::size_t i = static_cast<std::size_t>(2 * keypoints); i < points.size(); ++i) {
        points[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1e9f;
    }
    fake->runner = runner.get();
    // keyPoints3d is set before setupModel so that it is part of the model the runner is set up
    // with.
    fake->model.objectInfo.keyPoints3d = scene.object;
    EXPECT_TRUE(fake->model.setupModel(std::move(runner)));
    return fake;
}

// Passes when every rotation entry is within 1e-3 and the translation's error is under 0.1% of its
// length.
void expectPose(const MLResult& result, const TooN::SE3<float>& truth) {
    ASSERT_TRUE(result.found);
    const TooN::Matrix<3, 3, float> R = result.pose.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float> trueR = truth.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(R(r, c), trueR(r, c), 1e-3f) << r << ", " << c;
        }
    }
    const TooN::Vector<3, float> t = result.pose.get_translation();
    const TooN::Vector<3, float> trueT = truth.get_translation();
    EXPECT_LT(TooN::norm(t - trueT) / TooN::norm(trueT), 1e-3f);
}

TEST(TFModel, ReadsTheModelInfoFromTheTensors) {
    struct Case {
        std::string name;
        std::vector<TensorDesc> inputs;
        std::vector<TensorDesc> outputs;
        bool accepted;
        std::int32_t height, width, classes, keypoints;
        bool dense;
    };
    TensorDesc bytes = floatTensor({1, 64, 48, 3});
    bytes.type = TensorDesc::kUInt8;
    TensorDesc quantized = floatTensor({1, 64, 48, 3});
    quantized.quantization = TensorDesc::kAffineQuantization;
    const std::vector<TensorDesc> keypointOutputs{floatTensor({1, 2, 9, 2}), floatTensor({1, 2, 9, 4})};
    // The expected values fit classes = channels of the first map minus one and keypoints =
    // channels of the second / (2 × classes): 3 − 1 = 2 and 36 / 4 = 9.
    const std::vector<TensorDesc> denseOutputs{floatTensor({1, 64, 48, 3}), floatTensor({1, 64, 48, 36})};
    // With one channel there are zero classes, so the keypoint count stays zero rather than
    // dividing 8 by zero.
    const std::vector<TensorDesc> backgroundOnly{floatTensor({1, 64, 48, 1}), floatTensor({1, 64, 48, 8})};
    const std::vector<TensorDesc> threeOutputs{floatTensor({1, 2, 9, 2}), floatTensor({1, 2, 9, 4}), floatTensor({1})};
    const std::vector<Case> cases{
        {"keypoints", {floatTensor({1, 64, 48, 3})}, keypointOutputs, true, 64, 48, 2, 9, false},
        {"dense", {floatTensor({1, 64, 48, 3})}, denseOutputs, true, 64, 48, 2, 9, true},
        // One map only: no class, and no division by a zero class count.
        {"dense background only", {floatTensor({1, 64, 48, 3})}, backgroundOnly, true, 64, 48, 0, 0, true},
        {"batch of two", {floatTensor({2, 64, 48, 3})}, keypointOutputs, false, 0, 0, 0, 0, false},
        {"four channels", {floatTensor({1, 64, 48, 4})}, keypointOutputs, false, 0, 0, 0, 0, false},
        {"rank three", {floatTensor({64, 48, 3})}, keypointOutputs, false, 0, 0, 0, 0, false},
        {"bytes", {bytes}, keypointOutputs, false, 0, 0, 0, 0, false},
        {"quantized", {quantized}, keypointOutputs, false, 0, 0, 0, 0, false},
        // Not one input and two outputs: the record's values stay.
        {"three outputs", {floatTensor({1, 64, 48, 3})}, threeOutputs, true, 32, 24, 5, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFModel model;
        // Values set beforehand show which fields setupModel overwrites and which it leaves, as in
        // the three-outputs case.
        model.objectInfo.inputHeight = 32;
        model.objectInfo.inputWidth = 24;
        model.objectInfo.numClasses = 5;
        model.objectInfo.numKeypoints = 7;
        EXPECT_EQ(model.setupModel(std::make_unique<FakeInferenceRunner>(c.inputs, c.outputs)), c.accepted);
        if (!c.accepted) {
            continue;
        }
        EXPECT_EQ(model.objectInfo.inputHeight, c.height);
        EXPECT_EQ(model.objectInfo.inputWidth, c.width);
        EXPECT_EQ(model.objectInfo.numClasses, c.classes);
        EXPECT_EQ(model.objectInfo.numKeypoints, c.keypoints);
        EXPECT_EQ(model.denseOutput, c.dense);
    }
}

// A 40 x 60 camera image centred in a 48 x 64 input: 4 zero columns on each side, 2 zero rows
// above and below, every byte / 255.
TEST(TFModel, CentresTheImageInTheInput) {
    struct Case {
        int imageWidth, imageHeight;
        int left, top;  // input position of the image's first pixel (negative: cropped)
    };
    // 40 × 60 fits with pads 4 and 2; 51 wide gives left −1, so one column is cropped; 67 high
    // gives top −1, so one row is cropped.
    for (const Case& c : {Case{40, 60, 4, 2}, Case{51, 64, -1, 0}, Case{48, 67, 0, -1}}) {
        SCOPED_TRACE(std::to_string(c.imageWidth) + " x " + std::to_string(c.imageHeight));
        const Scene scene = makeScene(c.imageWidth, c.imageHeight, 9, 1);
        auto fake = fakeModel(scene, 1);
        const Image<unsigned char> image = patternImage(c.imageWidth, c.imageHeight);
        MLResult result;
        ASSERT_TRUE(fake->model.recognize(image, scene.camera, result));
        const std::vector<float>& input = fake->runner->lastInput;
        // The input is 64 rows × 48 columns × 3 channels, row-major with interleaved channels:
        // 9216 floats.
        ASSERT_EQ(input.size(), 64u * 48u * 3u);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 48; ++x) {
                const int sx = x - c.left;
                const int sy = y - c.top;
                const bool inside = sx >= 0 && sx < c.imageWidth && sy >= 0 && sy < c.imageHeight;
                for (int ch = 0; ch < 3; ++ch) {
                    // Each covered input pixel is the image byte divided by 255; pixels the image
                    // does not cover are zero.
                    const float expected = inside ? static_cast<float>(image.ptr(sx, sy)[ch]) / 255.0f : 0.0f;
                    ASSERT_EQ(input[(static_cast<std::size_t>(y) * 48 + x) * 3 + ch], expected)
                        << "input pixel (" << x << ", " << y << ") channel " << ch;
                }
            }
        }
    }
}

// The colour image of another size is first brought to the camera's size; its alpha channel
// is left out.
TEST(TFModel, ScalesTheImageToTheCameraSize) {
    const Scene scene = makeScene(48, 64, 9, 2);
    auto fake = fakeModel(scene, 1);
    // Twice the camera's 48 × 64 and in RGBA: one colour everywhere makes any scaling give the
    // same values, and alpha 7 must not reach the input.
    Image<unsigned char> image(96, 128, nullptr, FrameColorSpace::RGBA);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 96; ++x) {
            unsigned char* pixel = image.ptr(x, y);
            pixel[0] = 200;
            pixel[1] = 100;
            pixel[2] = 50;
            pixel[3] = 7;
        }
    }
    MLResult result;
    ASSERT_TRUE(fake->model.recognize(image, scene.camera, result));
    const std::vector<float>& input = fake->runner->lastInput;
    // Stepping by 3 checks that every input pixel has exactly the three colour channels.
    for (std::size_t i = 0; i < input.size(); i += 3) {
        ASSERT_NEAR(input[i], 200.0f / 255.0f, 1e-6f) << i;
        ASSERT_NEAR(input[i + 1], 100.0f / 255.0f, 1e-6f) << i;
        ASSERT_NEAR(input[i + 2], 50.0f / 255.0f, 1e-6f) << i;
    }
}

// Keypoints come back in input pixels; less the pads they are the camera image's pixels, and
// the pose follows with the camera's pixel matrix (principal point included).
TEST(TFModel, EstimatesThePoseFromTheFirstClass) {
    struct Case {
        int width, height, keypoints;
    };
    // Includes 20 keypoints and a 51 × 70 image that is cropped on both axes (pads −1 and −3).
    for (const Case& c : {Case{40, 60, 9}, Case{40, 60, 20}, Case{51, 70, 9}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.keypoints));
        const Scene scene = makeScene(c.width, c.height, c.keypoints, 3);
        auto single = fakeModel(scene, 1);
        // Class 1 of this model holds NaN and 1e9, so a pose found here shows only class 0 was
        // used.
        auto withGarbage = fakeModel(scene, 2);
        const Image<unsigned char> image = patternImage(c.width, c.height);
        MLResult first, second;
        ASSERT_TRUE(single->model.recognize(image, scene.camera, first));
        expectPose(first, scene.pose);
        // A second class full of garbage changes nothing (the samples' order is random).
        ASSERT_TRUE(withGarbage->model.recognize(image, scene.camera, second));
        expectPose(second, scene.pose);
    }
}

// One model over a run of recognitions: a keyframe of another camera, then another object and
// pose under that same camera; each call estimates afresh from what it is given.
TEST(TFModel, EstimatesAfreshFromCallToCall) {
    // Scenes 0 and 1 share seed 13 under different cameras; scene 2 keeps camera 1's size with
    // another seed.
    const std::vector<Scene> scenes{makeScene(40, 60, 9, 13), makeScene(44, 56, 9, 13), makeScene(44, 56, 9, 14)};
    // One runner is reused; each iteration rewrites its class-0 output and the model's 3-D
    // keypoints for the current scene.
    auto fake = fakeModel(scenes[0], 1);
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        SCOPED_TRACE(s);
        const Scene& scene = scenes[s];
        const int width = scene.camera.cameraWidth;
        const int height = scene.camera.cameraHeight;
        fake->model.objectInfo.keyPoints3d = scene.object;
        for (int i = 0; i < 9; ++i) {
            // Pads come from each scene's size: 44 × 56 gives 2 and 4.
            fake->runner->output(0)[2 * i] = scene.pixels[i][0] + static_cast<float>((48 - width) / 2);
            fake->runner->output(0)[2 * i + 1] = scene.pixels[i][1] + static_cast<float>((64 - height) / 2);
        }
        MLResult result;
        ASSERT_TRUE(fake->model.recognize(patternImage(width, height), scene.camera, result));
        expectPose(result, scene.pose);
    }
}

TEST(TFModel, RecognizesOnAKeyFrame) {
    const Scene scene = makeScene(40, 60, 9, 4);
    auto fake = fakeModel(scene, 1);
    KeyFrame keyFrame;
    keyFrame.setCameraModel(scene.camera);
    MLResult result;
    // The keyframe has a camera but no colour image yet, so recognition does not run.
    EXPECT_FALSE(fake->model.recognize(keyFrame, result));
    keyFrame->colorImage = patternImage(40, 60);
    ASSERT_TRUE(fake->model.recognize(keyFrame, result));
    expectPose(result, scene.pose);
}

// Each case spoils one thing of a model that finds the pose; `ran` is what recognize returns.
TEST(TFModel, GivesNoPoseWhenSomethingDoesNotFit) {
    struct Case {
        std::string name;
        std::function<void(FakeModel&, Image<unsigned char>&, CameraModel_<float>&)> spoil;
        bool ran;
    };
    const std::vector<Case> cases{
        {"no colour image", [](auto&, auto& image, auto&) { image = {}; }, false},
        {"grey image", [](auto&, auto& image, auto&) { image = patternImage(40, 60, FrameColorSpace::Grey); }, false},
        {"camera without a size", [](auto&, auto&, auto& camera) { camera.cameraWidth = 0; }, false},
        {"input size other than the record's", [](auto& fake, auto&, auto&) { fake.model.objectInfo.inputWidth = 50; },
         false},
        {"forward pass fails", [](auto& fake, auto&, auto&) { fake.runner->failInvoke = true; }, false},
        {"fewer 3-D keypoints than the network's",
         [](auto& fake, auto&, auto&) { fake.model.objectInfo.keyPoints3d.pop_back(); }, true},
        {"more keypoints than the output holds",
         [](auto& fake, auto&, auto&) {
             // Ten keypoints against an output laid out for nine.
             fake.model.objectInfo.numKeypoints = 10;
             fake.model.objectInfo.keyPoints3d.push_back(TooN::makeVector(0.0f, 0.0f, 0.0f));
         },
         true},
        {"no class", [](auto& fake, auto&, auto&) { fake.model.objectInfo.numClasses = 0; }, true},
        {"keypoint not a number",
         [](auto& fake, auto&, auto&) { fake.runner->output(0)[5] = std::numeric_limits<float>::quiet_NaN(); }, true},
        {"dense output", [](auto& fake, auto&, auto&) { fake.model.denseOutput = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = makeScene(40, 60, 9, 5);
        auto fake = fakeModel(scene, 1);
        Image<unsigned char> image = patternImage(40, 60);
        MLResult result;
        // The unspoiled model finds the pose first, so found is true before the spoiled call, and
        // the check below shows recognize clears it.
        ASSERT_TRUE(fake->model.recognize(image, scene.camera, result));
        ASSERT_TRUE(result.found);
        c.spoil(*fake, image, scene.camera);
        EXPECT_EQ(fake->model.recognize(image, scene.camera, result), c.ran);
        EXPECT_FALSE(result.found);
    }
}

TEST(TFModel, NeverRunsWithoutASetUp) {
    const Scene scene = makeScene(40, 60, 9, 6);
    MLResult result;
    // Set to true so the check below shows that a model without setup still clears it.
    result.found = true;
    TFModel empty;
    // Without a runner or model bytes there is nothing to set up.
    EXPECT_FALSE(empty.setupModel());
    EXPECT_FALSE(empty.recognize(patternImage(40, 60), scene.camera, result));
    EXPECT_FALSE(result.found);
    TFModel refused;
    EXPECT_FALSE(refused.setupModel(std::make_unique<FakeInferenceRunner>(
        std::vector<TensorDesc>{floatTensor({2, 64, 48, 3})},
        std::vector<TensorDesc>{floatTensor({1, 1, 9, 2}), floatTensor({1, 1, 9, 4})})));
    EXPECT_FALSE(refused.recognize(patternImage(40, 60), scene.camera, result));
}

// The record of a model with a network of the tests' own writing: its outputs are the scene's
// keypoints (moved by the pads) whatever the image.
TFModel& withNetwork(TFModel& model, const Scene& scene, int classes) {
    const int keypoints = static_cast<int>(scene.object.size());
    // Entries past class 0 are 1000, out of the image; the second output gets four zeros per
    // keypoint and class.
    std::vector<float> points(static_cast<std::size_t>(classes * keypoints * 2), 1000.0f);
    for (int i = 0; i < keypoints; ++i) {
        points[2 * i] = scene.pixels[i][0] + static_cast<float>((48 - scene.camera.cameraWidth) / 2);
        points[2 * i + 1] = scene.pixels[i][1] + static_cast<float>((64 - scene.camera.cameraHeight) / 2);
    }
    model.objectInfo.keyPoints3d = scene.object;
    model.modelBuffer = test::shareBytes(
        test::keypointModel(64, 48, classes, keypoints, points, std::vector<float>(points.size() * 2, 0.0f)));
    return model;
}

TEST(TFModel, RunsAStoredNetworkOnTheEnginesBackEnd) {
    const Scene scene = makeScene(40, 60, 9, 7);
    TFModel written;
    withNetwork(written, scene, 2);
    TFModel read;
    // The read model builds its network from the stored bytes, and its input size, class count and
    // keypoint count come from that network's tensors.
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    ASSERT_TRUE(read.modelBuffer);
    EXPECT_EQ(*read.modelBuffer, *written.modelBuffer);
    EXPECT_EQ(read.objectInfo.inputWidth, 48);
    EXPECT_EQ(read.objectInfo.inputHeight, 64);
    EXPECT_EQ(read.objectInfo.numClasses, 2);
    EXPECT_EQ(read.objectInfo.numKeypoints, 9);
    EXPECT_FALSE(read.denseOutput);
    MLResult result;
    ASSERT_TRUE(read.recognize(patternImage(40, 60), scene.camera, result));
    expectPose(result, scene.pose);
}

TEST(TFModel, ReadsItsRecord) {
    SerializerCache cache;
    // "objectInfo" alone: read, nothing built.
    {
        TFModel model;
        std::map<std::string, Variant> composite;
        ObjectInfo info;
        info.numKeypoints = 4;
        // Stores only objectInfo, with no model bytes.
        Variant::Convert<ObjectInfo>::VfromT(info, composite["objectInfo"], cache);
        EXPECT_NO_THROW(model.fromCompositeData(composite, cache));
        EXPECT_EQ(model.objectInfo.numKeypoints, 4);
        EXPECT_FALSE(model.modelBuffer);
        EXPECT_FALSE(model.setupModel());
    }
    // An empty blob builds nothing.
    {
        TFModel model;
        std::map<std::string, Variant> composite{{"tfmodelbuffer", Variant::makeBlob()}};
        model.fromCompositeData(composite, cache);
        EXPECT_FALSE(model.modelBuffer);
        EXPECT_FALSE(model.setupModel());
    }
    // Another member but no model bytes: the framework's missing-member error.
    {
        TFModel model;
        std::map<std::string, Variant> composite{{"objectInfo", Variant::makeComposite()}, {"other", Variant(1)}};
        // No "tfmodelbuffer" entry while other members exist makes the read throw.
        EXPECT_THROW(model.fromCompositeData(composite, cache), std::out_of_range);
    }
}

TEST(TFModel, KeepsABuiltModelWhenReadAgain) {
    const Scene scene = makeScene(40, 60, 9, 8);
    TFModel model;
    TFModel first;
    ASSERT_TRUE(test::throughBinaryStream(withNetwork(first, scene, 1), model));
    const auto bytes = model.modelBuffer;
    TFModel other;
    withNetwork(other, makeScene(40, 60, 9, 9), 1);
    ASSERT_TRUE(test::throughBinaryStream(other, model));
    // The same shared buffer, not only equal bytes: the model built from the first record is kept.
    EXPECT_EQ(model.modelBuffer, bytes);
    // The 3-D keypoints also stay those of the first scene, which is why the first scene's pose is
    // found.
    EXPECT_EQ(model.objectInfo.keyPoints3d[0], scene.object[0]);
    MLResult result;
    ASSERT_TRUE(model.recognize(patternImage(40, 60), scene.camera, result));
    expectPose(result, scene.pose);
}

// Bytes this engine cannot run stay with the record: written back as they were read.
TEST(TFModel, KeepsBytesItCannotRun) {
    TFModel written;
    written.modelBuffer = test::shareBytes({'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'});
    TFModel read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    MLResult result;
    // The bytes are not a network, so recognition does not run.
    EXPECT_FALSE(read.recognize(patternImage(40, 60), makeScene(40, 60, 9, 10).camera, result));
    TFModel again;
    ASSERT_TRUE(test::throughBinaryStream(read, again));
    ASSERT_TRUE(again.modelBuffer);
    EXPECT_EQ(*again.modelBuffer, *written.modelBuffer);
}

// Damaged model bytes in a record: reading, set-up and recognition end without a crash, a hang
// or an exception, whatever the damage.
TEST(TFModel, DamagedModelBytesEndCleanly) {
    const Scene scene = makeScene(40, 60, 9, 12);
    TFModel intact;
    withNetwork(intact, scene, 1);
    const Image<unsigned char> image = patternImage(40, 60);
    int ran = 0;
    // Each variant is read from a fresh record with intact objectInfo; every successful
    // recognition is counted.
    const auto readAndRecognize = [&](const std::vector<unsigned char>& bytes) {
        SerializerCache cache;
        std::map<std::string, Variant> composite;
        Variant::Convert<ObjectInfo>::VfromT(intact.objectInfo, composite["objectInfo"], cache);
        composite["tfmodelbuffer"] = Variant::makeBlob(bytes);
        TFModel model;
        MLResult result;
        EXPECT_NO_THROW({
            model.fromCompositeData(composite, cache);
            ran += model.recognize(image, scene.camera, result) ? 1 : 0;
        });
    };
    // The undamaged bytes must run exactly once, which is the baseline for the count.
    readAndRecognize(*intact.modelBuffer);
    ASSERT_EQ(ran, 1);
    test::forEachTruncation(*intact.modelBuffer, readAndRecognize);
    test::forEachBitFlip(*intact.modelBuffer, 99, 300, readAndRecognize);
    // At least one damaged variant still ran, so the checks reached recognition and did not only
    // fail early.
    EXPECT_GT(ran, 1);
}

// Maps share models: recognitions from several threads take turns on the one network.
TEST(TFModel, RecognitionsOnOneModelTakeTurns) {
    class OverlapDetector : public FakeInferenceRunner {
    public:
        using FakeInferenceRunner::FakeInferenceRunner;
        bool invoke() override {
            // exchange reports whether another call was already inside; the 200 µs sleep widens
            // the window in which an overlap would be seen.
            if (_busy.exchange(true)) {
                overlapped = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            _busy = false;
            return FakeInferenceRunner::invoke();
        }
        std::atomic<bool> overlapped{false};

    private:
        std::atomic<bool> _busy{false};
    };
    const Scene scene = makeScene(40, 60, 9, 11);
    TFModel model;
    model.objectInfo.keyPoints3d = scene.object;
    auto runner = std::make_unique<OverlapDetector>(
        std::vector<TensorDesc>{floatTensor({1, 64, 48, 3})},
        std::vector<TensorDesc>{floatTensor({1, 1, 9, 2}), floatTensor({1, 1, 9, 4})});
    OverlapDetector* detector = runner.get();
    ASSERT_TRUE(model.setupModel(std::move(runner)));
    const Image<unsigned char> image = patternImage(40, 60);
    std::vector<std::future<void>> workers;
    for (int t = 0; t < 4; ++t) {
        // Four threads with 20 calls each: 80 invocations when none is lost.
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 20; ++i) {
                MLResult result;
                model.recognize(image, scene.camera, result);
            }
        }));
    }
    for (std::future<void>& worker : workers) {
        // Each worker must finish within 60 seconds for the test to pass.
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    EXPECT_FALSE(detector->overlapped);
    // Every one of the 80 calls reached the network: each ran, and none was dropped by the
    // turn-taking.
    EXPECT_EQ(detector->invocations, 80);
}

}  // namespace
}  // namespace keldra
