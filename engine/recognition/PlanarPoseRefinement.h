#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Match.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/PoseConfig.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra {

// Turns the homography a random-sampling search verified for a recognised planar target into the
// one all its correspondences support, and that into the pose the camera allows nearest to it,
// so that the recognised pose does not depend on which sample the search drew first.
//
// Target points are the target's plane points (u, v), its longer side spanning -0.5 to 0.5
// around the centre; frame points are normalised camera coordinates of the frame pixels (the
// camera the search used: its metadata at the working image's size plus twice the crop origin,
// lens distortion removed). Refining minimises the robust sum of the squared transfer errors in
// pixels (the normalised errors times the focal lengths) over every correspondence within the
// accuracy, chosen again after each round (Levenberg-Marquardt with Huber weights at the
// accuracy, in double precision, the homography's last entry held at 1). One guided pass then
// matches every target keypoint the homography carries into the frame against the frame
// keypoints around it (the nearest descriptor within the distance limit; a frame keypoint goes
// to the target keypoint nearest it in descriptor distance), and the homography is refined on
// those matches when they support it at least as well. The pose is the one whose projection of
// a grid over the part of the target in view lies nearest the homography's.
//
// One thread uses an instance at a time; its lists keep their storage, so that refining
// candidate after candidate allocates nothing once they have grown.
class PlanarPoseRefinement {
public:
    // The camera and the target normalisation of one verification; `accuracy` from its
    // threshold.
    void setUp(const PoseConfig& config);

    // Refines the search's result from the correspondences target keypoint `queryIdx` / frame
    // keypoint `trainIdx` of `matches` (frame keypoints in working-image pixels, the working
    // image starting at `origin` of the frame), starting from those flagged 1 in `inliers` and
    // `searchHomography` (target plane to normalised camera coordinates, of either sign), then
    // one guided pass. Rows of the descriptor layers belong to the keypoints of the same index;
    // `distanceLimit` bounds the guided matches' descriptor distance. `pose` (the search's pose,
    // on entry) receives the refined pose. False, with `pose` unchanged, when the refinement does
    // not stay finite or fewer than `leastInliers` correspondences support it.
    bool refine(const std::vector<InterestPoint>& targetKeypoints, const Layer<unsigned char>& targetDescriptors,
                const std::vector<InterestPoint>& frameKeypoints, const Layer<unsigned char>& frameDescriptors,
                const std::vector<Match>& matches, const std::vector<int>& inliers, const PlanarPoint& origin,
                const TooN::Matrix<3, 3, float, TooN::RowMajor>& searchHomography, float distanceLimit,
                float leastInliers, TooN::SE3<float>& pose);
    // The same from correspondences given as target pixels and full-frame pixels, pair by pair.
    bool refine(const std::vector<InterestPoint>& targetKeypoints, const Layer<unsigned char>& targetDescriptors,
                const std::vector<InterestPoint>& frameKeypoints, const Layer<unsigned char>& frameDescriptors,
                const std::vector<PlanarPoint>& targetPixels, const std::vector<PlanarPoint>& framePixels,
                const std::vector<int>& inliers, const PlanarPoint& origin,
                const TooN::Matrix<3, 3, float, TooN::RowMajor>& searchHomography, float distanceLimit,
                float leastInliers, TooN::SE3<float>& pose);

    // Target pixels to frame pixels through the last refine's homography and the camera's pixel
    // matrix (lens distortion not applied).
    PlanarMatrix targetToFrame() const;

    // Whether the target points `inlierPoints` (target pixels) spread over the part of the
    // target that a frame of `frameWidth` x `frameHeight` pixels shows through `toFrame`: their
    // extent along each axis of the target covers at least half of that part's, and their
    // convex hull at least a fifth of its area. False when no part of the target is in view or
    // fewer than three points are given.
    bool spreadOverVisiblePart(const std::vector<PlanarPoint>& inlierPoints, const PlanarMatrix& toFrame,
                               int frameWidth, int frameHeight) const;

    // The supporting correspondences of the last refine, as target pixels.
    const std::vector<PlanarPoint>& inlierTargetPoints() const { return _inlierTargets; }
    int inlierCount() const { return static_cast<int>(_inlierTargets.size()); }

    // The transfer error (pixels) within which a correspondence supports the homography.
    double accuracy = 2.5;

private:
    using Vector2d = TooN::Vector<2, double>;
    using Homography = TooN::Matrix<3, 3, double>;

    // One correspondence: target plane point, measured normalised camera point, target pixel.
    struct Pair {
        Vector2d plane;
        Vector2d normalised;
        PlanarPoint targetPixel;
    };

    // A pair of target pixel `target` and full-frame pixel `frame`; false when the pixel does
    // not unproject.
    bool pairOf(const PlanarPoint& target, const PlanarPoint& frame, Pair& pair) const;
    // refine's steps once the search's correspondences are in `_pairs`, its inliers selected.
    bool refineFromPairs(const std::vector<InterestPoint>& targetKeypoints,
                         const Layer<unsigned char>& targetDescriptors,
                         const std::vector<InterestPoint>& frameKeypoints,
                         const Layer<unsigned char>& frameDescriptors, const PlanarPoint& origin,
                         const TooN::Matrix<3, 3, float, TooN::RowMajor>& searchHomography, float distanceLimit,
                         float leastInliers, TooN::SE3<float>& pose);
    // Rounds of refineOnPairs, each followed by a new selection; the supporting count.
    std::size_t refineInRounds(Homography& H);
    // Levenberg-Marquardt over the selected `_pairs`; false when the homography does not stay
    // finite.
    bool refineOnPairs(Homography& H);
    // Flags the pairs within the accuracy of `H` in `_supported`; their count.
    std::size_t selectSupported(const Homography& H);
    // The transfer error of `pair` under `H`, pixels; infinite for a point carried behind.
    double transferError(const Homography& H, const Pair& pair) const;
    // The pose, from `pose` on, whose projection of a grid over the part of the target in view
    // lies nearest to `H`'s image of it; false when it does not stay finite.
    bool poseNearest(const Homography& H, TooN::SE3<double>& pose);
    // The guided matches under `H` into `_pairs`.
    void matchGuided(const Homography& H, const std::vector<InterestPoint>& targetKeypoints,
                     const Layer<unsigned char>& targetDescriptors, const std::vector<InterestPoint>& frameKeypoints,
                     const Layer<unsigned char>& frameDescriptors, const PlanarPoint& origin, float distanceLimit);
    Vector2d planeOf(const PlanarPoint& targetPixel) const;

    CameraModel_<float> _camera;
    double _divisor = 1.0;
    double _offsetX = 0.5;
    double _offsetY = 0.5;
    std::vector<Pair> _pairs;
    // The search's correspondences, kept while the guided pass replaces `_pairs`.
    std::vector<Pair> _searchPairs;
    // Which pairs support the homography, and the selection of the round before.
    std::vector<unsigned char> _supported;
    std::vector<unsigned char> _supportedBefore;
    std::vector<PlanarPoint> _inlierTargets;
    // The last refine's homography, target plane to normalised camera coordinates.
    Homography _refined = TooN::Identity;
    // The pose fit's grid points and their images under the homography.
    std::vector<Vector2d> _gridPlane;
    std::vector<Vector2d> _gridImage;
    // Guided matching: frame keypoints by row, and the best target keypoint of each frame keypoint.
    std::vector<std::uint32_t> _byRow;
    std::vector<int> _claimedBy;
    std::vector<std::uint32_t> _claimDistance;
    std::vector<int> _targetChoice;
    // The spread test's outline of the visible part and its convex hull.
    mutable std::vector<PlanarPoint> _visible;
    mutable std::vector<PlanarPoint> _clipped;
    mutable std::vector<PlanarPoint> _hull;
};

}  // namespace keldra
