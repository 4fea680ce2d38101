// Our corner detectors and BRISK keypoints against OpenCV's, where OpenCV is installed (it is
// optional: these tests are skipped without it).
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/SubImage.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/recognition/AgastDetector5_8.h"
#include "engine/recognition/BriskDescriptorExtractor.h"
#include "engine/recognition/BriskFeatureDetector.h"
#include "engine/recognition/OastDetector9_16.h"
#include "tests/engine/recognition/CornerTestSupport.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/features2d.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace rororiRodorazi {
namespace {

using test::GreyImage;

#ifndef OVRIX_HAVE_OPENCV

TEST(OpenCvComparison, AgastCornerSets) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

TEST(OpenCvComparison, BriskKeypoints) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

TEST(OpenCvComparison, BriskKeypointsNearTheBorder) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

#else

cv::Mat matOf(const GreyImage& image) {
    return cv::Mat(image.height, image.width, CV_8UC1, const_cast<unsigned char*>(image.pixels.data()));
}

TEST(OpenCvComparison, AgastCornerSets) {
    const std::vector<std::pair<std::string, GreyImage>> images = {
        {"noise", test::noiseImage(160, 120, 3)},
        {"texture", test::texturedImage(640, 480, 21)},
    };
    for (const auto& [name, image] : images) {
        for (int threshold : {10, 30, 60}) {
            for (const bool oast : {false, true}) {
                SCOPED_TRACE(name + (oast ? " 9_16 " : " 5_8 ") + std::to_string(threshold));
                std::vector<cv::KeyPoint> keypoints;
                cv::AGAST(matOf(image), keypoints, threshold, false,
                          oast ? cv::AgastFeatureDetector::OAST_9_16 : cv::AgastFeatureDetector::AGAST_5_8);
                std::vector<test::Point> theirs;
                for (const cv::KeyPoint& k : keypoints) {
                    theirs.push_back(test::Point{static_cast<int>(k.pt.x), static_cast<int>(k.pt.y)});
                }
                std::sort(theirs.begin(), theirs.end());

                AgastDetector5_8 agast(image.width, image.height, threshold);
                OastDetector9_16 oast9(image.width, image.height, threshold);
                AstDetector& detector = oast ? static_cast<AstDetector&>(oast9) : agast;
                std::vector<test::Point> ours;
                for (const CvPoint& p : detector.detect(image.pixels.data())) {
                    ours.push_back(test::Point{p.x, p.y});
                }
                ASSERT_GT(ours.size(), 100u);
                EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end()));
                EXPECT_EQ(ours, theirs);
            }
        }
    }
}

// OpenCV's sizes are 12 x the scale where ours are 10 x.
bool agrees(const keldra::InterestPoint& ours, const cv::KeyPoint& theirs) {
    return std::abs(ours.coordsPixel[0] - theirs.pt.x) <= 1e-3f && std::abs(ours.coordsPixel[1] - theirs.pt.y) <= 1e-3f &&
           std::abs(ours.response - theirs.response) <= 1e-3 * std::max(1.0, ours.response) &&
           std::abs(ours.size * 1.2 - theirs.size) <= 1e-3 * theirs.size;
}

TEST(OpenCvComparison, BriskKeypoints) {
    // OpenCV resamples its pyramid by area averaging, we by the integer rules: on tiles of 24
    // pixels in an image whose sides divide by 24, both give the same layers down to the sixth,
    // so the search itself is compared. A single layer needs no resampling, so any image does.
    struct Case {
        std::string name;
        GreyImage image;
        int octaves;
    };
    std::vector<Case> cases;
    for (int octaves = 0; octaves <= 3; ++octaves) {
        cases.push_back(Case{"tiles", test::mosaicImage(648, 480, 24, 5), octaves});
    }
    cases.push_back(Case{"other tiles", test::mosaicImage(480, 360, 24, 6), 2});
    cases.push_back(Case{"texture", test::texturedImage(640, 480, 21), 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " octaves " + std::to_string(c.octaves));
        std::vector<cv::KeyPoint> theirs;
        cv::BRISK::create(40, c.octaves)->detect(matOf(c.image), theirs);
        std::vector<keldra::InterestPoint> ours;
        const keldra::WrappedLayer<unsigned char> view(c.image.width, c.image.height,
                                                       const_cast<unsigned char*>(c.image.pixels.data()),
                                                       keldra::FrameColorSpace::Grey);
        BriskFeatureDetector(40, c.octaves, 1.0f).detect(view, ours, keldra::SubImage<unsigned char>());
        ASSERT_GT(theirs.size(), 200u);

        std::vector<bool> matched(ours.size(), false);
        std::size_t found = 0;
        for (const cv::KeyPoint& k : theirs) {
            for (std::size_t i = 0; i < ours.size(); ++i) {
                if (!matched[i] && agrees(ours[i], k)) {
                    matched[i] = true;
                    ++found;
                    break;
                }
            }
        }
        EXPECT_GE(static_cast<double>(found), 0.99 * static_cast<double>(theirs.size()))
            << found << " of " << theirs.size();

        // OpenCV leaves out keypoints whose descriptor pattern would leave the image; ours away
        // from the border must all be there.
        std::size_t interior = 0;
        std::size_t interiorMatched = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const keldra::InterestPoint& p = ours[i];
            const double margin = 2.0 * 1.2 * p.size;
            if (p.coordsPixel[0] > margin && p.coordsPixel[1] > margin && p.coordsPixel[0] < c.image.width - margin &&
                p.coordsPixel[1] < c.image.height - margin) {
                ++interior;
                interiorMatched += matched[i] ? 1 : 0;
            }
        }
        EXPECT_GE(static_cast<double>(interiorMatched), 0.99 * static_cast<double>(interior))
            << interiorMatched << " of " << interior;
    }
}

// OpenCV's detection already drops the keypoints whose descriptor pattern would leave the image,
// by its own pattern's borders; ours leaves that to the descriptor extractor, which the system
// runs before describing. Near the borders the raw lists therefore differ (there OpenCV keeps
// only small keypoints, and a large one of ours meets a small one of OpenCV's at the same
// place); once our extractor has removed its border keypoints, those near the borders agree
// with OpenCV's as well as those inside do.
TEST(OpenCvComparison, BriskKeypointsNearTheBorder) {
    const GreyImage image = test::mosaicImage(648, 480, 24, 5);
    std::vector<cv::KeyPoint> theirs;
    cv::BRISK::create(40, 3)->detect(matOf(image), theirs);
    std::vector<keldra::InterestPoint> ours;
    const keldra::WrappedLayer<unsigned char> view(image.width, image.height,
                                                   const_cast<unsigned char*>(image.pixels.data()),
                                                   keldra::FrameColorSpace::Grey);
    BriskFeatureDetector(40, 3, 1.0f).detect(view, ours, keldra::SubImage<unsigned char>());
    std::vector<int> scales;
    BriskDescriptorExtractor(true, true, 1.0f).removeBorderKeypoints(view, ours, scales);

    std::size_t nearBorder = 0;
    std::size_t nearBorderMatched = 0;
    for (const keldra::InterestPoint& p : ours) {
        const float x = p.coordsPixel[0];
        const float y = p.coordsPixel[1];
        if (std::min({x, y, static_cast<float>(image.width) - x, static_cast<float>(image.height) - y}) >= 40.0f) {
            continue;
        }
        ++nearBorder;
        nearBorderMatched += std::any_of(theirs.begin(), theirs.end(),
                                         [&](const cv::KeyPoint& k) { return agrees(p, k); })
                                 ? 1
                                 : 0;
    }
    ASSERT_GT(nearBorder, 50u);
    EXPECT_GE(static_cast<double>(nearBorderMatched), 0.95 * static_cast<double>(nearBorder))
        << nearBorderMatched << " of " << nearBorder;
}

#endif

}  // namespace
}  // namespace rororiRodorazi
