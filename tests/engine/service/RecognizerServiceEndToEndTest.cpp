// Recognition of a photographed box through the whole service: an on-device dataset made from
// OpenCV's sample picture of the box, and its sample photograph of the box among other things
// delivered as a camera frame with padded rows. The outline the delivered pose gives is compared
// with the one OpenCV finds by SIFT matching and a RANSAC homography.
#include "engine/service/RecognizerService.h"

#include "engine/compute/pool/ThreadPool.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/loader/MapManager.h"
#include "tests/engine/service/support/FrameIntake.h"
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
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Image8 = Image<unsigned char>;
using Corners = std::array<TooN::Vector<2, float>, 4>;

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

// Where the camera (focal length f, centre c) sees the corners of a target of width x height
// pixels under `pose`: the target spans -0.5 to 0.5 along its longer side, on the plane z = 1.
Corners outline(const TooN::SE3<float>& pose, int width, int height, float f, const TooN::Vector<2, float>& c) {
    const float longer = static_cast<float>(std::max(width, height));
    const float x = 0.5f * static_cast<float>(width) / longer;
    const float y = 0.5f * static_cast<float>(height) / longer;
    const TooN::Vector<3, float> plane[4] = {TooN::makeVector(-x, -y, 1.0f), TooN::makeVector(x, -y, 1.0f),
                                             TooN::makeVector(x, y, 1.0f), TooN::makeVector(-x, y, 1.0f)};
    Corners corners;
    for (std::size_t i = 0; i < 4; ++i) {
        const TooN::Vector<3, float> seen = pose * plane[i];
        corners[i] = TooN::makeVector(f * seen[0] / seen[2] + c[0], f * seen[1] / seen[2] + c[1]);
    }
    return corners;
}

class RecognizerServiceEndToEnd : public test::FreeImageTest {
protected:
    void SetUp() override {
        if (!std::ifstream(kSamples + "box.png") || !std::ifstream(kSamples + "box_in_scene.png")) {
            GTEST_SKIP() << "the sample pictures of opencv-doc are not installed";
        }
        ConfigurationStore::reset();
        OXRandGen::seed(31);
        Image8::loadFromFile(kSamples + "box.png", box);
        Image8::loadFromFile(kSamples + "box_in_scene.png", photo);
        ASSERT_EQ(box.channels, 1);
        ASSERT_EQ(photo.width, 512);
        ASSERT_EQ(photo.height, 384);
        dataset = std::make_shared<OXMTClassification>();
        ASSERT_TRUE(dataset->createDataset(kSamples + "box.png", SDKVersion{1}));
        test::activate(*manager, 7, dataset);
        deliveries.record(*service);
    }
    void TearDown() override { ConfigurationStore::reset(); }

    Image8 box;
    Image8 photo;
    std::shared_ptr<OXMTClassification> dataset;
    test::Deliveries deliveries;
    std::shared_ptr<MapManager> manager = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    std::shared_ptr<RecognizerService> service = std::make_shared<RecognizerService>(collections);
    ThreadPool pool{3};
    test::FrameIntake intake{pool, service, true};
};

TEST_F(RecognizerServiceEndToEnd, FindsTheBoxWhereOpenCvDoes) {
    const Corners reference = referenceCorners(box, photo);
    struct Case {
        const char* name;
        int scale;
    };
    for (const Case& c : {Case{"as photographed", 1}, Case{"twice as large, recognised at that size", 2}}) {
        SCOPED_TRACE(c.name);
        deliveries.targets.clear();
        Image8 frame = photo;
        if (c.scale != 1) {
            Image8::scaleImage(photo, frame, photo.width * c.scale, photo.height * c.scale);
        }
        const float f = 500.0f * static_cast<float>(c.scale);
        const TooN::Vector<2, float> centre = TooN::makeVector(256.0f, 192.0f) * static_cast<float>(c.scale);
        ovrix::sdk::ManagedCameraFrame delivered = test::deliveredFrame(
            {test::greyPlane(frame, frame.width + 64)},
            test::pinholeMetadata(frame.width, frame.height, f, centre[0], centre[1], ovrix::sdk::ColorSpace::Grayscale));
        ASSERT_TRUE(intake.deliver(delivered));

        ASSERT_EQ(deliveries.targets.size(), 1u);
        const test::Deliveries::Target& found = deliveries.targets[0];
        EXPECT_EQ(found.id, 7);
        EXPECT_EQ(found.model->name, "box");
        const Corners ours = outline(found.pose, found.model->width, found.model->height, f, centre);
        for (std::size_t i = 0; i < 4; ++i) {
            const TooN::Vector<2, float> expected = reference[i] * static_cast<float>(c.scale);
            EXPECT_LT(std::hypot(ours[i][0] - expected[0], ours[i][1] - expected[1]), 12.0f)
                << "corner " << i << ": ours (" << ours[i][0] << ", " << ours[i][1] << "), OpenCV (" << expected[0]
                << ", " << expected[1] << ")";
        }
    }
}

}  // namespace
}  // namespace keldra
