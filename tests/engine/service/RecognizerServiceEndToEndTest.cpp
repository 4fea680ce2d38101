// Recognition of a photographed box through the whole service: an on-device dataset made from
// OpenCV's sample picture of the box, and its sample photograph of the box among other things
// delivered as a camera frame with padded rows. The outline the delivered pose gives is compared
// with the one OpenCV finds by SIFT matching and a RANSAC homography.
#include "engine/service/RecognizerService.h"

#include "engine/compute/pool/ThreadPool.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/RandomStream.h"
#include "engine/loader/MapManager.h"
#include "tests/engine/service/support/FrameIntake.h"
#include "tests/engine/recognition/support/TargetOutline.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Image8 = Image<unsigned char>;
using Corners = test::TargetCorners;

const std::string kSamples = "/usr/share/doc/opencv-doc/examples/data/";

// The box's corners in the 512 x 384 photograph (top-left, top-right, bottom-right, bottom-left)
// as OpenCV's SIFT matching and RANSAC homography place them.
Corners referenceCorners(const Image8& box, const Image8& scene) {
#ifdef OVRIX_HAVE_OPENCV
    cv::setRNGSeed(5);
    const cv::Mat target(box.height, box.width, CV_8U, box.data, static_cast<std::size_t>(box.stride));
    const cv::Mat photo(scene.height, scene.width, CV_8U, scene.data, static_cast<std::size_t>(scene.stride));
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    std::vector<cv::KeyPoint> targetPoints, photoPoints;
    cv::Mat targetRows, photoRows;
    sift->detectAndCompute(target, cv::noArray(), targetPoints, targetRows);
    sift->detectAndCompute(photo, cv::noArray(), photoPoints, photoRows);
    std::vector<std::vector<cv::DMatch>> pairs;
    cv::BFMatcher(cv::NORM_L2).knnMatch(targetRows, photoRows, pairs, 2);
    std::vector<cv::Point2f> from, to;
    for (const std::vector<cv::DMatch>& pair : pairs) {
        if (pair.size() == 2 && pair[0].distance < 0.75f * pair[1].distance) {
            from.push_back(targetPoints[static_cast<std::size_t>(pair[0].queryIdx)].pt);
            to.push_back(photoPoints[static_cast<std::size_t>(pair[0].trainIdx)].pt);
        }
    }
    const cv::Mat homography = cv::findHomography(from, to, cv::RANSAC, 3.0);
    std::vector<cv::Point2f> outline;
    const auto w = static_cast<float>(box.width);
    const auto h = static_cast<float>(box.height);
    cv::perspectiveTransform(std::vector<cv::Point2f>{{0, 0}, {w, 0}, {w, h}, {0, h}}, outline, homography);
    Corners corners;
    for (std::size_t i = 0; i < 4; ++i) {
        corners[i] = TooN::makeVector(outline[i].x, outline[i].y);
    }
    return corners;
#else
    (void)box;
    (void)scene;
    // What it gives for the sample pictures.
    return {TooN::makeVector(118.7f, 160.8f), TooN::makeVector(285.0f, 175.1f), TooN::makeVector(267.8f, 298.5f),
            TooN::makeVector(89.7f, 272.5f)};
#endif
}

// A recognizer service with the box picture's on-device dataset active, its passes run on the
// calling thread. Everything it makes takes its random seeds from `random`, bound while it makes
// them, so that the same seed gives the same service whatever the process drew before. No stream
// is bound while a pass runs, as on the engine's pool worker: a draw outside the components' own
// streams would come from the process-wide source.
struct BoxRecognizer {
    BoxRecognizer(std::uint32_t seed, ThreadPool& pool) : random(seed), pool(pool) {}

    // Makes the dataset from the picture and activates it; false when the picture makes none.
    bool start(const std::string& picture) {
        const RandomStream::Binding binding(random);
        if (!dataset->createDataset(picture, SDKVersion{1})) {
            return false;
        }
        test::activate(*manager, 7, dataset);
        deliveries.record(*service);
        return true;
    }

    // The targets one pass delivers for `frame`, seen by a pinhole camera of focal length f and
    // principal point `centre`, delivered with padded rows.
    std::vector<test::Deliveries::Target> recognise(const Image8& frame, float f,
                                                    const TooN::Vector<2, float>& centre) {
        deliveries.targets.clear();
        ovrix::sdk::ManagedCameraFrame delivered = test::deliveredFrame(
            {test::greyPlane(frame, frame.width + 64)},
            test::pinholeMetadata(frame.width, frame.height, f, centre[0], centre[1], ovrix::sdk::ColorSpace::Grayscale));
        EXPECT_TRUE(intake.deliver(delivered));
        return deliveries.targets;
    }

    // Declared first: the members below take their seeds from it.
    RandomStream random;
    ThreadPool& pool;
    std::shared_ptr<MapManager> manager = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    std::shared_ptr<OXMTClassification> dataset = std::make_shared<OXMTClassification>();
    std::shared_ptr<RecognizerService> service = madeService();
    test::Deliveries deliveries;
    test::FrameIntake intake{pool, service, true};

private:
    std::shared_ptr<RecognizerService> madeService() {
        const RandomStream::Binding binding(random);
        return std::make_shared<RecognizerService>(collections);
    }
};

class RecognizerServiceEndToEnd : public test::FreeImageTest {
protected:
    void SetUp() override {
        if (!std::ifstream(kSamples + "box.png") || !std::ifstream(kSamples + "box_in_scene.png")) {
            GTEST_SKIP() << "the sample pictures of opencv-doc are not installed";
        }
        ConfigurationStore::reset();
        Image8::loadFromFile(kSamples + "box.png", box);
        Image8::loadFromFile(kSamples + "box_in_scene.png", photo);
        ASSERT_EQ(box.channels, 1);
        ASSERT_EQ(photo.width, 512);
        ASSERT_EQ(photo.height, 384);
        Image8::scaleImage(photo, doubled, photo.width * 2, photo.height * 2);
    }
    void TearDown() override { ConfigurationStore::reset(); }

    Image8 box;
    Image8 photo;
    // The photograph scaled to twice its size.
    Image8 doubled;
    ThreadPool pool{3};
};

TEST_F(RecognizerServiceEndToEnd, FindsTheBoxWhereOpenCvDoes) {
    const Corners reference = referenceCorners(box, photo);
    BoxRecognizer recognizer(31, pool);
    ASSERT_TRUE(recognizer.start(kSamples + "box.png"));
    struct Case {
        const char* name;
        int scale;
    };
    for (const Case& c : {Case{"as photographed", 1}, Case{"twice as large, recognised at that size", 2}}) {
        SCOPED_TRACE(c.name);
        const float f = 500.0f * static_cast<float>(c.scale);
        const TooN::Vector<2, float> centre = TooN::makeVector(256.0f, 192.0f) * static_cast<float>(c.scale);
        const std::vector<test::Deliveries::Target> targets =
            recognizer.recognise(c.scale == 1 ? photo : doubled, f, centre);

        ASSERT_EQ(targets.size(), 1u);
        const test::Deliveries::Target& found = targets[0];
        EXPECT_EQ(found.id, 7);
        EXPECT_EQ(found.model->name, "box");
        const Corners ours =
            test::targetOutline(found.pose, found.model->width, found.model->height, f, centre[0], centre[1]);
        for (std::size_t i = 0; i < 4; ++i) {
            const TooN::Vector<2, float> expected = reference[i] * static_cast<float>(c.scale);
            EXPECT_LT(std::hypot(ours[i][0] - expected[0], ours[i][1] - expected[1]), 12.0f)
                << "corner " << i << ": ours (" << ours[i][0] << ", " << ours[i][1] << "), OpenCV (" << expected[0]
                << ", " << expected[1] << ")";
        }
    }
}

// The poses a service delivers depend on its seed and its frames alone: not on what the process
// drew from its own source before, nor on the working state an earlier pass of another service
// left on the thread.
TEST_F(RecognizerServiceEndToEnd, TheSameSeedFindsTheSamePosesWhateverRanBefore) {
    const auto poses = [this](std::uint32_t seed) {
        BoxRecognizer recognizer(seed, pool);
        EXPECT_TRUE(recognizer.start(kSamples + "box.png"));
        std::vector<TooN::SE3<float>> found;
        for (int scale : {1, 2}) {
            const float f = 500.0f * static_cast<float>(scale);
            const TooN::Vector<2, float> centre = TooN::makeVector(256.0f, 192.0f) * static_cast<float>(scale);
            const Image8& frame = scale == 1 ? photo : doubled;
            for (const test::Deliveries::Target& target : recognizer.recognise(frame, f, centre)) {
                found.push_back(target.pose);
            }
        }
        return found;
    };
    const std::vector<TooN::SE3<float>> first = poses(31);
    ASSERT_EQ(first.size(), 2u);

    // What earlier tests leave behind: the process-wide source seeded and drawn from, and another
    // service's passes on the same thread.
    OXRandGen::seed(4242);
    for (int i = 0; i < 1000; ++i) {
        (void)OXRandGen::draw();
    }
    EXPECT_FALSE(poses(15).empty());

    const std::vector<TooN::SE3<float>> again = poses(31);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "as photographed" : "twice as large");
        const TooN::Vector<6, float> a = first[i].ln();
        const TooN::Vector<6, float> b = again[i].ln();
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(a[k], b[k]) << "component " << k;
        }
    }
}

}  // namespace
}  // namespace keldra
