#pragma once

#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/recognition/Model2d.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <memory>
#include <vector>

namespace keldra {

class KeyFrame;
class TrackingPoint;

// Turns the keypoints of a recognised image target into tracking points and chooses, frame by
// frame, which of them the image tracker searches and on which pyramid level. Every model
// keypoint of level 0 to 2 yields a coarse point (searched on levels 2 and 3) and a fine point
// (levels 1 and 2); keypoints of coarser levels yield none but still count in the spread
// scores of the others.
//
// Points are ranked by
//   RESPONSE_FACTOR strength + TRACKING_COUNT_FACTOR trackingCount score
//     + LEVEL_FACTOR / mean scale of the point's level
//   (+ DISTRIBUTION_FACTOR spread + CLOSE_TO_BOUNDARY_FACTOR distance from the centre, planar
//      targets only; the boundary term only while few points are out of view)
// highest first; a rank that is not a number (or infinite) sorts last.
//
// The spread of a point is its mean distance-like score 1 - exp(-|ni - nj|^2 / 0.125) to all
// other keypoints (normalised target coordinates), then decayed within its cell of a 3 x 3 grid
// over the target: the best of a cell scores 1, the next ones about 0.66, 0.41, 0.25. A model
// with one keypoint gives it spread 1; a cell whose best point has spread 0 keeps ratio 1.
//
// The manager owns its points; the lists it hands out hold plain pointers that stay valid until
// the next rebuild, which follows setupTracking at the next use. A rebuild refills the points it
// made before (each as a new point, with a patch mask as large as the tracker's patch buffers
// already in place), so once a manager has made as many points as a model needs, neither
// rebuilds nor the patch extraction allocate. One tracker uses a manager, on one thread; there is
// no lock.
class TrackingPointManager {
public:
    using Matrix3 = TooN::Matrix<3, 3, float, TooN::RowMajor>;

    // Variance of the spread score's Gaussian, in squared normalised target units.
    static constexpr float distanceScoreVariance = 0.0625f;

    explicit TrackingPointManager(const ImageTrackerConfiguration& configuration);
    TrackingPointManager(const TrackingPointManager&) = delete;
    TrackingPointManager& operator=(const TrackingPointManager&) = delete;
    virtual ~TrackingPointManager();

    // Shares `model`'s payload; the points are rebuilt at the next use. Lists handed out
    // before must not be used after that rebuild.
    void setupTracking(Model2d& model);
    // Rebuilds both point lists from the model when setupTracking asked for it.
    void updateModelData(const KeyFrame& keyFrame);
    // Per frame: projects every point through `pose` with the keyframe's camera, decides its
    // visibility (cylinders: also whether its side faces the camera), copies `pixFound` into
    // `prevPos`, and sets `partiallyOutOfView` when more than 5 % are not visible.
    // `homography` maps target pixels to frame pixels at `pose`.
    void startNewFrame(const TooN::SE3<float>& pose, const Matrix3& homography, const KeyFrame& keyFrame);
    // Whether the cylinder surface at the target point `point` (axis along z) faces the camera
    // of `pose`: its outward normal within 80 degrees of the direction to the camera. A point on
    // the axis never does.
    bool checkVisibility(const TooN::Vector<3, float>& point) const;
    // 2 when forced; otherwise 2 when the keypoint's detection scale covers 1.99 or more frame
    // pixels through `homography`, else 1.
    int getSceneLevelForTrackingPoint(const TrackingPoint* point, bool forceCoarse) const;
    // Recomputes the rank of every listed point and sorts the list by it, best first.
    void sortByTrackingScore(const KeyFrame& keyFrame, std::vector<TrackingPoint*>& points, bool withBoundary) const;

    // At most `count` visible coarse points, best first, into `selected` (replaced; its storage
    // is kept). Planar targets: the first 60 % on level 2 (3 with `useCoarserLevels`), the rest
    // one level coarser; cylinders all on the first. A count of 0 or less selects nothing.
    void getCoarseTrackingPoints(const KeyFrame& keyFrame, int count, bool useCoarserLevels,
                                 std::vector<TrackingPoint*>& selected);
    std::vector<TrackingPoint*> getCoarseTrackingPoints(const KeyFrame& keyFrame, int count, bool useCoarserLevels);
    // At most `count` visible fine points, best first, each on getSceneLevelForTrackingPoint's
    // level, into `selected` (replaced). A count of 0 or less selects nothing.
    void getFineTrackingPoints(const KeyFrame& keyFrame, int count, std::vector<TrackingPoint*>& selected);
    std::vector<TrackingPoint*> getFineTrackingPoints(const KeyFrame& keyFrame, int count);

    bool needsModelUpdate = true;
    Model2d model;
    // Owned; in model order after a rebuild, then in the order of the last ranking.
    std::vector<TrackingPoint*> coarseTrackingPoints;
    std::vector<TrackingPoint*> fineTrackingPoints;
    TooN::SE3<float> pose;  // of the current frame, target to camera
    Matrix3 homography;     // target pixels to frame pixels at `pose`
    Matrix3 inverseHomography;
    // A fine point's detection scale is 2^level of this many target pixels.
    const double levelStepFactor = 0.7071067811865476;
    bool partiallyOutOfView = false;
    ImageTrackerConfiguration configuration;

private:
    // The next point of a rebuild: one made before, restarted, or a new one.
    TrackingPoint* takePoint(std::size_t& used);
    // Decays the spread scores within each grid cell (see above).
    void spreadOverCells(std::vector<TrackingPoint*>& points, int width, int height);

    // Every point made so far; the lists point into it.
    std::vector<std::unique_ptr<TrackingPoint>> _points;
    // The grid cells of spreadOverCells.
    std::array<std::vector<TrackingPoint*>, 9> _cells;
};

}  // namespace keldra
