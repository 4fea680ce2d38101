#include "engine/map/KeyFrame.h"

#include "bench/support/SyntheticImage.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/engine/support/TwoHandles.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;
using FeaturePoints = std::vector<std::shared_ptr<FeaturePoint>>;
using Region = KeyFrame::Region;

// ---------------------------------------------------------------------------------------------
// Handles

TEST(KeyFrameHandle, CopiesShareIndexAndPayloadAndOrderByPayload) {
    const KeyFrame first;
    const KeyFrame second;
    EXPECT_EQ(second.getIndex(), first.getIndex() + 1);
    const KeyFrame copy = first;
    EXPECT_EQ(copy.getIndex(), first.getIndex());
    copy.setFixed(true);
    EXPECT_TRUE(first.isFixed());
    std::set<KeyFrame> frames{first, second, copy};
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.count(copy), 1u);
}

// What a new payload holds.
void expectNewPayload(const KeyFrame& frame) {
    const KeyFrameData& data = *frame;
    EXPECT_EQ(data.camFromWorld.ln(), (TooN::Vector<6, float>(TooN::Zeros)));
    EXPECT_FALSE(data.fixed);
    EXPECT_EQ(data.sceneDepthMean, 1.0);
    EXPECT_EQ(data.sceneDepthSigma, 1.0);
    EXPECT_EQ(data.sceneDepthMedian, 1.0f);
    ASSERT_EQ(data.levels.size(), 4u);
    ASSERT_EQ(data.colorInvariantLevels.size(), 4u);
    EXPECT_EQ(data.levels[0].image.width, 0);
    EXPECT_EQ(data.frameId, -1);
    EXPECT_TRUE(data.interestPoints.empty() && data.featurePoints.empty() && data.lut.empty());
    EXPECT_EQ(data.laplacianVariance, 0.0f);
    EXPECT_EQ(data.frameScale, 1.0f);
    EXPECT_EQ(data.resolutionScale, 1.0f);
    EXPECT_FALSE(frame.hasExternalPose());
    EXPECT_EQ(data.timestamp, 0);
    EXPECT_EQ(data.timestampTimescale, 1);
    EXPECT_EQ(data.cameraFrameId, -1);
}

TEST(KeyFrameHandle, ANewPayloadHasTheDefaults) {
    expectNewPayload(KeyFrame());
}

// ---------------------------------------------------------------------------------------------
// Feature points and the row table

// A keyframe with a grey level 0 of `width` x `height` and these interest points (x, y), each
// with a 32-byte descriptor row filled with its position in the list plus 1.
KeyFrame withInterestPoints(int width, int height, const std::vector<std::pair<float, float>>& positions) {
    KeyFrame frame;
    frame.getLevel(0).image = Image<unsigned char>(width, height, nullptr, FrameColorSpace::Grey);
    frame->descriptors = Layer<unsigned char>(32, static_cast<int>(positions.size()), nullptr, FrameColorSpace::Grey);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        InterestPoint point;
        point.coordsPixel = TooN::makeVector(positions[i].first, positions[i].second);
        point.level = static_cast<int>(i);
        frame->interestPoints.push_back(point);
        for (int b = 0; b < 32; ++b) {
            *frame->descriptors.ptr(b, static_cast<int>(i)) = static_cast<unsigned char>(i + 1);
        }
    }
    return frame;
}

TEST(KeyFrameFeaturePoints, SortedByRowThenColumnWithTheirDescriptorsAndRowTable) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> positions;  // (x, y)
        std::vector<int> order;                           // interest point of each feature point
        std::vector<std::int32_t> lut;
    };
    const std::vector<Case> cases{
        {"three points", {{3, 5}, {9, 2}, {1, 2}}, {2, 1, 0}, {0, 0, 0, 2, 2, 2}},
        {"between rows", {{4, 2.5f}}, {0}, {0, 0, 0, 1, 1, 1}},
        {"none", {}, {}, {0, 0, 0, 0, 0, 0}},
        {"on row 0 and the last row", {{0, 5}, {7, 0}}, {1, 0}, {0, 1, 1, 1, 1, 1}},
        {"below the image", {{2, 9}}, {0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyFrame frame = withInterestPoints(10, 6, c.positions);
        frame.fillLUT(6);
        ASSERT_EQ(frame->featurePoints.size(), c.order.size());
        for (std::size_t k = 0; k < c.order.size(); ++k) {
            const FeaturePoint& point = *frame->featurePoints[k];
            const auto source = static_cast<std::size_t>(c.order[k]);
            EXPECT_EQ(point.coordsPixel[0], c.positions[source].first) << k;
            EXPECT_EQ(point.coordsPixel[1], c.positions[source].second) << k;
            EXPECT_EQ(point.level, c.order[k]) << k;
            ASSERT_EQ(point.descriptor.size(), 32u);
            EXPECT_EQ(point.descriptor[0], c.order[k] + 1) << k;
            EXPECT_EQ(point.descriptor[31], c.order[k] + 1) << k;
        }
        EXPECT_EQ(frame->lut, c.lut);
    }
}

TEST(KeyFrameFeaturePoints, OnlyPointsWithADescriptorRowBecomeFeaturePoints) {
    const KeyFrame frame = withInterestPoints(10, 6, {{3, 5}, {9, 2}, {1, 2}});
    frame->descriptors = Layer<unsigned char>(32, 2, nullptr, FrameColorSpace::Grey);
    frame.fillLUT(6);
    ASSERT_EQ(frame->featurePoints.size(), 2u);
    EXPECT_EQ(frame->featurePoints[0]->coordsPixel[0], 9.0f);
    EXPECT_EQ(frame->featurePoints[1]->coordsPixel[0], 3.0f);
}

// A keyframe detected again (a recognition pass's) refills the feature points no one else holds,
// each as a new one would be, and never one that a caller still holds.
TEST(KeyFrameFeaturePoints, ADetectionAgainRefillsOnlyPointsNoOneElseHolds) {
    const KeyFrame frame = withInterestPoints(10, 6, {{3, 5}, {9, 2}, {1, 2}});
    frame.fillLUT(6);
    const std::shared_ptr<FeaturePoint> held = frame->featurePoints[0];
    for (const std::shared_ptr<FeaturePoint>& point : frame->featurePoints) {
        point->isExcluded = true;
        point->responses[0] = 5.0f;
        point->coordsNormed = TooN::makeVector(7.0f, 7.0f);
    }
    const std::set<const FeaturePoint*> earlier{frame->featurePoints[1].get(), frame->featurePoints[2].get()};

    const KeyFrame again = withInterestPoints(10, 6, {{4, 1}, {8, 3}});
    frame->interestPoints = again->interestPoints;
    frame->descriptors = again->descriptors;
    frame.fillLUT(6);

    EXPECT_EQ(held->coordsPixel, TooN::makeVector(1.0f, 2.0f));
    EXPECT_EQ(held->descriptor[0], 3);
    const FeaturePoint fresh(32, InterestPoint());
    ASSERT_EQ(frame->featurePoints.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const FeaturePoint& point = *frame->featurePoints[k];
        EXPECT_NE(&point, held.get());
        EXPECT_EQ(earlier.count(&point), 1u) << k;
        EXPECT_EQ(point.coordsPixel, TooN::makeVector(k == 0 ? 4.0f : 8.0f, k == 0 ? 1.0f : 3.0f));
        EXPECT_EQ(point.descriptor, std::vector<unsigned char>(32, static_cast<unsigned char>(k + 1)));
        EXPECT_FALSE(point.isExcluded);
        EXPECT_EQ(point.responses, fresh.responses);
        EXPECT_EQ(point.coordsNormed, fresh.coordsNormed);
    }
    EXPECT_EQ(frame->lut, (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2}));
}

// A payload prepared again for every frame: emptied, it reads as a new one, while its images
// keep their blocks for the next frame's pixels.
TEST(KeyFrameHandle, AClearedPayloadHasTheDefaultsAndKeepsItsImageBlocks) {
    const KeyFrame frame = withInterestPoints(10, 6, {{3, 5}, {9, 2}});
    frame.fillLUT(6);
    KeyFrameData& data = *frame;
    data.camFromWorld = TooN::SE3<float>(TooN::makeVector(1.0f, 2.0f, 3.0f, 0.1f, 0.2f, 0.3f));
    data.fixed = true;
    data.sceneDepthMean = data.sceneDepthSigma = 4.0;
    data.sceneDepthMedian = 4.0f;
    data.levels[2].subSampling = SubSampling::TwoThirds;
    data.levels[2].scaleFactors = TooN::makeVector(1.5f, 1.5f);
    data.cameraModel.setupCameraWithParams(10, 6, {5.0f, 5.0f, 5.0f, 3.0f}, DistortionMode::None);
    data.frameId = 3;
    data.colorImage = Image<unsigned char>(4, 4, nullptr, FrameColorSpace::RGB);
    data.colorInvariantLevels[0].image = Image<unsigned char>(5, 3, nullptr, FrameColorSpace::Grey);
    data.laplacianVariance = 2.0f;
    data.gradientLevels.emplace_back();
    data.frameScale = data.resolutionScale = 2.0f;
    frame.setExternalPose(data.camFromWorld);
    data.timestamp = 9;
    data.timestampTimescale = 1000;
    data.cameraFrameId = data.deviceId = 4;
    data.cameraType = 1;
    const unsigned char* block = data.levels[0].image.data;

    data.clear();
    expectNewPayload(frame);
    const KeyFrameData fresh;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(data.levels[i].image.width, 0) << i;
        EXPECT_EQ(data.levels[i].subSampling, SubSampling::Base) << i;
        EXPECT_EQ(data.levels[i].scaleFactors, fresh.levels[i].scaleFactors) << i;
        EXPECT_EQ(data.colorInvariantLevels[i].image.width, 0) << i;
    }
    EXPECT_TRUE(data.cameraModel.cameraParams.empty());
    EXPECT_EQ(data.cameraModel.cameraWidth, fresh.cameraModel.cameraWidth);
    EXPECT_EQ(data.descriptors.height, 0);
    EXPECT_EQ(data.colorImage.width, 0);
    EXPECT_TRUE(data.gradientLevels.empty());
    EXPECT_EQ(data.deviceId, -1);
    EXPECT_EQ(data.cameraType, 0);

    data.levels[0].image.resize(8, 6, nullptr, 0, FrameColorSpace::Grey);
    EXPECT_EQ(data.levels[0].image.data, block);
}

// A mask of the level-0 size holding `value` at each point's pixel (x, y) and 128 elsewhere.
struct MaskCase {
    int value;
    bool midRange;
};

TEST(KeyFrameFeaturePoints, TheMaskKeepsMidRangeOrOuterValuesAndAForeignSizeKeepsAll) {
    const std::vector<MaskCase> values{{31, false}, {32, true}, {223, true}, {224, false}, {0, false}, {255, false}};
    std::vector<std::pair<float, float>> positions;
    for (std::size_t i = 0; i < values.size(); ++i) {
        positions.push_back({static_cast<float>(i) + 0.75f, 3.5f});
    }
    const KeyFrame frame = withInterestPoints(10, 6, positions);
    frame.fillLUT(6);
    Image<unsigned char> pixels(10, 6, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            *pixels.ptr(x, y) = 128;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        *pixels.ptr(static_cast<int>(i), 3) = static_cast<unsigned char>(values[i].value);
    }
    const KeyFrame::Mask mask(pixels, 1.0f, 0, 0, 10, 6);
    for (const bool inMidRange : {true, false}) {
        SCOPED_TRACE(inMidRange ? "mid range" : "outer");
        const FeaturePoints kept = frame.getFeaturePointsFiltered(mask, inMidRange);
        FeaturePoints expected;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].midRange == inMidRange) {
                expected.push_back(frame->featurePoints[i]);
            }
        }
        EXPECT_EQ(kept, expected);
    }
    const KeyFrame::Mask smaller(pixels, 1.0f, 0, 0, 9, 6);
    EXPECT_EQ(frame.getFeaturePointsFiltered(smaller, true), frame->featurePoints);
}

TEST(KeyFrameFeaturePoints, AFilteredSubsetGetsItsOwnRowTable) {
    const KeyFrame frame = withInterestPoints(10, 6, {{1, 0.5f}, {2, 1}, {3, 3}, {4, 3}, {5, 4.5f}});
    frame.fillLUT(6);
    const FeaturePoints subset{frame->featurePoints[1], frame->featurePoints[3]};
    EXPECT_EQ(frame.getLookUpTableForFilteredPoints(subset), (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(frame.getLookUpTableForFilteredPoints({}), (std::vector<std::int32_t>(6, 0)));
}

// ---------------------------------------------------------------------------------------------
// Detection

class KeyFrameDetection : public test::FreeImageTest {};

KeyFrame texturedFrame(int width, int height) {
    KeyFrame frame;
    const std::vector<unsigned char> pixels = ovrix::bench::texturedImage(width, height, 5);
    frame.getLevel(0).image = Image<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
    return frame;
}

TEST_F(KeyFrameDetection, LargeRegionsAreSearchedOnAReducedCopy) {
    struct Case {
        int width;
        int height;
        int factor;
    };
    for (const Case& c : {Case{640, 480, 1}, Case{1280, 720, 2}, Case{1920, 1080, 3}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const KeyFrame frame = texturedFrame(c.width, c.height);
        const Region region{30, 60, c.width - 90, c.height - 120};
        std::vector<int> thresholds{20, 20, 20, 20};
        frame.calculateDescriptorsWithPyramid(true, 6, 700, true, thresholds, SubSampling::Half, &region, nullptr, true,
                                              0.25);

        // The same detection made directly on the reduced image.
        const int w = c.width / c.factor;
        const int h = c.height / c.factor;
        KeyFrame reduced;
        Image<unsigned char>::scaleImage(frame.getLevel(0).image, reduced.getLevel(0).image, w, h);
        const Region reducedRegion{30 / c.factor, 60 / c.factor, (c.width - 90) / c.factor, (c.height - 120) / c.factor};
        std::vector<int> reducedThresholds{20, 20, 20, 20};
        reduced.calculateDescriptorsWithPyramid(true, 6, 700, true, reducedThresholds, SubSampling::Half, &reducedRegion,
                                                nullptr, true, -1.0);

        ASSERT_GT(frame->interestPoints.size(), 100u);
        ASSERT_EQ(frame->interestPoints.size(), reduced->interestPoints.size());
        EXPECT_EQ(thresholds, reducedThresholds);
        for (std::size_t i = 0; i < frame->interestPoints.size(); ++i) {
            const TooN::Vector<2, float> at = frame->interestPoints[i].coordsPixel;
            const TooN::Vector<2, float> small = reduced->interestPoints[i].coordsPixel;
            ASSERT_EQ(at[0], small[0] * static_cast<float>(c.factor)) << i;
            ASSERT_EQ(at[1], small[1] * static_cast<float>(c.factor)) << i;
            ASSERT_EQ(std::fmod(at[0], static_cast<float>(c.factor)), 0.0f) << i;
        }
        ASSERT_EQ(frame->descriptors.height, reduced->descriptors.height);
        EXPECT_EQ(std::memcmp(frame->descriptors.data, reduced->descriptors.data,
                              static_cast<std::size_t>(frame->descriptors.width) * frame->descriptors.height),
                  0);
        // The keyframe's own pyramid is full size, and its feature points follow the points.
        EXPECT_EQ(frame.getLevel(1).image.width, c.width / 2);
        EXPECT_EQ(frame.getLevel(3).image.height, c.height / 8);
        EXPECT_EQ(frame.getLevel(2).scaleFactors, TooN::makeVector(4.0f, 4.0f));
        EXPECT_EQ(frame->featurePoints.size(), frame->interestPoints.size());
        EXPECT_EQ(frame->lut.size(), static_cast<std::size_t>(c.height));
    }
}

TEST_F(KeyFrameDetection, TheMaskRulesOnlyTheFullSizeSearch) {
    const KeyFrame direct = texturedFrame(640, 480);
    const KeyFrame reduced = texturedFrame(640, 480);
    // Zero everywhere: with mask mode set no pixel is admitted.
    Image<unsigned char> nothing(640, 480, nullptr, FrameColorSpace::Grey);
    KeyFrame::Mask mask(nothing, 1.0f, 0, 0, 640, 480);
    const Region region{0, 0, 640, 480};
    std::vector<int> thresholds{20, 20, 20, 20};
    direct.calculateDescriptorsWithPyramid(true, 6, 700, true, thresholds, SubSampling::Half, &region, &mask, true,
                                           0.2499);
    EXPECT_TRUE(direct->interestPoints.empty());
    EXPECT_TRUE(direct->featurePoints.empty());
    thresholds = {20, 20, 20, 20};
    reduced.calculateDescriptorsWithPyramid(true, 6, 700, true, thresholds, SubSampling::Half, nullptr, &mask, true, 0.25);
    EXPECT_GT(reduced->interestPoints.size(), 100u);
}

TEST_F(KeyFrameDetection, ThePyramidEndsWithFourLevels) {
    for (const std::size_t levels : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
        SCOPED_TRACE(levels);
        KeyFrame frame = texturedFrame(320, 240);
        frame->levels.resize(levels);
        std::vector<int> thresholds{20, 20, 20, 20};
        frame.calculateDescriptorsWithPyramid(false, 4, 512, false, thresholds, SubSampling::TwoThirds, nullptr, nullptr,
                                              false, -1.0);
        ASSERT_EQ(frame->levels.size(), 4u);
        EXPECT_EQ(frame.getLevel(0).subSampling, SubSampling::Base);
        EXPECT_EQ(frame.getLevel(3).subSampling, SubSampling::TwoThirds);
        // The pyramid of two-thirds steps, as the pyramid preparation alone makes it.
        const KeyFrame alone = texturedFrame(320, 240);
        alone.preparePyramid(SubSampling::TwoThirds);
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(frame.getLevel(i).image.width, alone.getLevel(i).image.width) << i;
            EXPECT_LT(frame.getLevel(i).image.width, frame.getLevel(i - 1).image.width) << i;
        }
        EXPECT_FALSE(frame->interestPoints.empty());
    }
    // Without an image nothing happens.
    KeyFrame empty;
    empty->interestPoints.resize(3);
    std::vector<int> thresholds{20, 20, 20, 20};
    empty.calculateDescriptorsWithPyramid(false, 4, 512, false, thresholds, SubSampling::Half, nullptr, nullptr, false,
                                          1.0);
    empty.computeHybrid(4, 100, nullptr, nullptr);
    empty.preparePyramid(SubSampling::Half);
    EXPECT_EQ(empty->interestPoints.size(), 3u);
    EXPECT_EQ(empty.getLevel(1).image.width, 0);
}

TEST_F(KeyFrameDetection, GradientsAppendAndHybridKeypointsUseAnOctavePyramid) {
    KeyFrame frame = texturedFrame(320, 240);
    frame.preparePyramid(SubSampling::TwoThirds);
    frame.computeGradientImage();
    ASSERT_EQ(frame->gradientLevels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frame.getGradientLevel(i).first.width, frame.getLevel(i).image.width) << i;
        EXPECT_EQ(frame.getGradientLevel(i).second.height, frame.getLevel(i).image.height) << i;
    }
    frame.computeHybrid(6, 300, nullptr, nullptr);
    EXPECT_EQ(frame.getLevel(1).subSampling, SubSampling::Half);
    EXPECT_EQ(frame.getLevel(1).image.width, 160);
    ASSERT_FALSE(frame->interestPoints.empty());
    EXPECT_EQ(frame->featurePoints.size(), frame->interestPoints.size());
    EXPECT_EQ(frame->descriptors.width, 32);
    ASSERT_EQ(frame->gradientLevels.size(), 4u);
    EXPECT_EQ(frame.getGradientLevel(1).first.width, 160);
    frame.computeGradientImage();
    EXPECT_EQ(frame->gradientLevels.size(), 8u);
}

// ---------------------------------------------------------------------------------------------
// Scene depth

std::vector<KeyFrame::Observation> observationsAt(const KeyFrame& frame, const std::vector<float>& depths) {
    std::vector<KeyFrame::Observation> observations;
    for (float z : depths) {
        MapPoint point;
        point.setWorldPos(TooN::makeVector(0.5f, -0.25f, z));
        observations.emplace_back(frame, point, Measurement());
    }
    return observations;
}

TEST(KeyFrameSceneDepth, StatisticsOfTheKeyframesOwnObservations) {
    struct Case {
        const char* name;
        std::vector<float> own;
        std::vector<float> foreign;
        float median;
        double mean;
        double sigma;
    };
    const double sigma124 = std::sqrt((1.0 + 4.0 + 16.0) / 3.0 - (7.0 / 3.0) * (7.0 / 3.0));
    const std::vector<Case> cases{
        {"1, 2, 4 and three foreign", {1, 2, 4}, {10, 20, 30}, 2.0f, 7.0 / 3.0, sigma124},
        {"1, 2, 3, 4: the upper middle", {4, 1, 3, 2}, {}, 3.0f, 2.5, std::sqrt(1.25)},
        {"none of its own", {}, {5, 6}, 9.0f, 0.0, 0.0},
        {"100 equal depths", std::vector<float>(100, 0.7f), {}, 0.7f, 0.7, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyFrame frame;
        const KeyFrame other;
        frame->sceneDepthMedian = 9.0f;
        std::vector<KeyFrame::Observation> observations = observationsAt(other, c.foreign);
        for (const KeyFrame::Observation& own : observationsAt(frame, c.own)) {
            observations.insert(observations.begin() + static_cast<std::ptrdiff_t>(observations.size() / 2), own);
        }
        frame.refreshSceneDepth(observations);
        EXPECT_EQ(frame->sceneDepthMedian, c.median);
        EXPECT_NEAR(frame->sceneDepthMean, c.mean, 1e-6);
        EXPECT_NEAR(frame->sceneDepthSigma, c.sigma, 1e-6);
        EXPECT_FALSE(std::isnan(frame->sceneDepthSigma));
    }
    // An empty list changes nothing.
    const KeyFrame frame;
    frame.refreshSceneDepth({});
    EXPECT_EQ(frame->sceneDepthMean, 1.0);
    EXPECT_EQ(frame->sceneDepthSigma, 1.0);
}

TEST(KeyFrameSceneDepth, DepthsAreTakenAlongTheCamerasAxis) {
    const KeyFrame frame;
    // A camera turned a quarter about y and moved back: world x becomes depth.
    frame.setCamFromWorld(TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.0f, -1.5707963f, 0.0f)),
                                           TooN::makeVector(0.0f, 0.0f, 2.0f)));
    MapPoint point;
    point.setWorldPos(TooN::makeVector(3.0f, 0.0f, 0.0f));
    frame.refreshSceneDepth({KeyFrame::Observation(frame, point, Measurement())});
    EXPECT_NEAR(frame->sceneDepthMedian, 5.0f, 1e-5f);
    EXPECT_NEAR(frame->sceneDepthMean, 5.0, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Poses

TEST(KeyFramePoses, MovingPointsAndKeyframeTogetherKeepsWhatTheCameraSees) {
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.2f, -0.3f, 0.1f)), TooN::makeVector(0.5f, 0.2f, 3.0f));
    const TooN::SE3<float> move(TooN::SO3<float>(TooN::makeVector(-0.4f, 0.1f, 0.7f)), TooN::makeVector(2.0f, -1.0f, 0.5f));
    const TooN::SE3<float> external(TooN::SO3<float>(TooN::makeVector(0.0f, 0.3f, 0.0f)), TooN::makeVector(1.0f, 1.0f, 1.0f));
    KeyFrame frame;
    frame.setCamFromWorld(pose);
    frame.setExternalPose(external);
    MapPoint point;
    point.setWorldPos(TooN::makeVector(0.3f, -0.6f, 1.1f));
    const TooN::Vector<3, float> seen = pose * point.getWorldPos();

    point.applyTransformation(move);
    frame.applyTransformation(move);
    const TooN::Vector<3, float> after = frame.getCamFromWorld() * point.getWorldPos();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(after[i], seen[i], 1e-5f) << i;
    }

    // Scaling the world scales what the camera sees by as much.
    point.applyScale(2.5);
    frame.applyScale(2.5);
    const TooN::Vector<3, float> scaled = frame.getCamFromWorld() * point.getWorldPos();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(scaled[i], 2.5f * seen[i], 1e-5f) << i;
    }
    EXPECT_TRUE(frame.hasExternalPose());
    EXPECT_EQ(frame.getExternalPose().ln(), external.ln());
}

// ---------------------------------------------------------------------------------------------
// Depth-image scale

// An inlier found at (x, y) whose camera-frame point lies at `distance`.
std::unique_ptr<TrackingPoint> inlierAt(float x, float y, float distance, bool inlier = true) {
    auto point = std::make_unique<TrackingPoint>();
    point->pixFound = TooN::makeVector(x, y);
    point->projPt = TooN::makeVector(0.0f, 0.0f, distance);
    point->isInlier = inlier;
    return point;
}

TEST(KeyFrameDepthScale, TheMedianRatioOfDepthToDistance) {
    KeyFrame frame;
    frame->frameScale = 2.0f;
    frame->depth = Layer<float>(8, 6, nullptr, FrameColorSpace::Grey);
    *frame->depth.ptr(1, 1) = 2.0f;  // a ratio of 1 for a point at distance 2
    *frame->depth.ptr(4, 3) = 4.0f;  // a ratio of 2 for a point at distance 2, found at its left neighbour
    *frame->depth.ptr(6, 5) = 3.0f;  // on the last row

    struct Case {
        const char* name;
        std::vector<std::unique_ptr<TrackingPoint>> points;
        float expected;
    };
    std::vector<Case> cases;
    const auto add = [&cases](const char* name, std::vector<std::unique_ptr<TrackingPoint>> points, float expected) {
        cases.push_back({name, std::move(points), expected});
    };
    std::vector<std::unique_ptr<TrackingPoint>> two;
    two.push_back(inlierAt(2.5f, 2.9f, 2.0f));
    two.push_back(inlierAt(6.0f, 6.0f, 2.0f));
    add("ratios 1 and 2", std::move(two), 1.5f);

    std::vector<std::unique_ptr<TrackingPoint>> edges;
    edges.push_back(inlierAt(2.5f, 2.9f, 2.0f));
    edges.push_back(inlierAt(6.0f, 6.0f, 2.0f));
    // Last column and last row with nothing positive inside the image, and far outside it.
    edges.push_back(inlierAt(15.0f, 0.0f, 1.0f));
    edges.push_back(inlierAt(0.0f, 11.0f, 1.0f));
    edges.push_back(inlierAt(-3.0f, 4.0f, 1.0f));
    edges.push_back(inlierAt(1e30f, 4.0f, 1.0f));
    edges.push_back(inlierAt(std::numeric_limits<float>::quiet_NaN(), 4.0f, 1.0f));
    // No distance to divide by.
    edges.push_back(inlierAt(2.5f, 2.9f, 0.0f));
    add("points at and past the edges", std::move(edges), 1.5f);

    std::vector<std::unique_ptr<TrackingPoint>> lastRow;
    lastRow.push_back(inlierAt(12.0f, 10.0f, 1.0f));
    add("a positive sample on the last row", std::move(lastRow), 3.0f);

    std::vector<std::unique_ptr<TrackingPoint>> outliers;
    outliers.push_back(inlierAt(2.5f, 2.9f, 2.0f, false));
    add("no inlier", std::move(outliers), 1.0f);

    std::vector<std::unique_ptr<TrackingPoint>> odd;
    odd.push_back(inlierAt(2.5f, 2.9f, 2.0f));
    odd.push_back(inlierAt(6.0f, 6.0f, 2.0f));
    odd.push_back(inlierAt(6.0f, 6.0f, 0.5f));
    add("an odd count takes the middle", std::move(odd), 2.0f);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrackingPoint*> points;
        for (const auto& point : c.points) {
            points.push_back(point.get());
        }
        EXPECT_EQ(frame.calculateScaleFactorRGBD(points), c.expected);
    }

    const KeyFrame withoutDepth;
    std::unique_ptr<TrackingPoint> point = inlierAt(2.5f, 2.9f, 2.0f);
    EXPECT_EQ(withoutDepth.calculateScaleFactorRGBD({point.get()}), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Records

using TwoKeyFrames = test::TwoHandles<KeyFrame>;

class KeyFrameRecord : public test::FreeImageTest {};

TEST_F(KeyFrameRecord, HandlesSharingAPayloadShareOneAfterReading) {
    TwoKeyFrames written;
    written.second = written.first;
    written.first.getLevel(0).image = test::texturedGrey(64, 48);
    written.first.preparePyramid(SubSampling::Half);
    written.first.setCamFromWorld(TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.1f, 0.2f, 0.3f)),
                                                   TooN::makeVector(1.0f, 2.0f, 3.0f)));
    written.first->frameId = 2;
    TwoKeyFrames read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(read.first.getSharedData(), read.second.getSharedData());
    EXPECT_EQ(read.first.getIndex(), written.first.getIndex());
    EXPECT_EQ(read.first->frameId, 2);
    EXPECT_EQ(read.first.getLevel(0).image.width, 64);
    // Levels 1 to 3 come back without their images, to be rebuilt from level 0.
    EXPECT_EQ(read.first.getLevel(1).image.width, 0);
    EXPECT_EQ(read.first.getLevel(1).scaleFactors, TooN::makeVector(2.0f, 2.0f));
    read.first.preparePyramid(SubSampling::Half);
    EXPECT_EQ(read.first.getLevel(1).image.width, 32);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(read.first.getCamFromWorld().ln()[i], written.first.getCamFromWorld().ln()[i], 1e-5f) << i;
    }

    // Two keyframes of their own stay two.
    TwoKeyFrames apart;
    TwoKeyFrames readApart;
    ASSERT_TRUE(test::throughBinaryStream(apart, readApart));
    EXPECT_NE(readApart.first.getSharedData(), readApart.second.getSharedData());
}

// A written keyframe's record with its index replaced.
Composite recordWithIndex(const Variant& index) {
    SerializerCache cache;
    Composite record;
    KeyFrame().toCompositeData(record, cache);
    record["frameIndex"] = index;
    return record;
}

TEST(KeyFrameIndex, AStoredIndexRaisesTheCounterPastIt) {
    const std::int32_t saved = Indexable<KeyFrame>::_counter.load();
    for (const auto& [before, after] : {std::pair<int, int>{10, 42}, {50, 50}}) {
        SCOPED_TRACE(before);
        Composite record = recordWithIndex(Variant(41));
        KeyFrame frame;
        Indexable<KeyFrame>::_counter = before;
        SerializerCache cache;
        frame.fromCompositeData(record, cache);
        EXPECT_EQ(frame.getIndex(), 41);
        EXPECT_EQ(Indexable<KeyFrame>::_counter.load(), after);
    }
    Indexable<KeyFrame>::_counter = saved;
}

TEST(KeyFrameIndex, RefusedRecordsLeaveTheHandleAsItWas) {
    Composite withoutIndex = recordWithIndex(Variant(3));
    withoutIndex.erase("frameIndex");
    Composite withoutData = recordWithIndex(Variant(3));
    withoutData.erase("frameData");
    Composite nullData = recordWithIndex(Variant(3));
    nullData["frameData"] = Variant::makeHandle(0, {Variant::makeComposite()});
    const std::vector<std::pair<const char*, Composite>> cases{
        {"no frameIndex", withoutIndex},
        {"no frameData", withoutData},
        {"a null payload", nullData},
        {"negative index", recordWithIndex(Variant(-1))},
        {"index 2^30", recordWithIndex(Variant(1 << 30))},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        KeyFrame frame;
        frame->frameId = 7;
        const std::shared_ptr<KeyFrameData> payload = frame.getSharedData();
        const std::int32_t index = frame.getIndex();
        const std::int32_t counter = Indexable<KeyFrame>::_counter.load();
        Composite record = stored;
        SerializerCache cache;
        EXPECT_THROW(frame.fromCompositeData(record, cache), std::out_of_range);
        EXPECT_EQ(frame.getSharedData(), payload);
        EXPECT_EQ(frame.getIndex(), index);
        EXPECT_EQ(frame->frameId, 7);
        EXPECT_EQ(Indexable<KeyFrame>::_counter.load(), counter);
    }
}

}  // namespace
}  // namespace keldra
