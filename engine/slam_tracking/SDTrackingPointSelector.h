#pragma once

#include "common/core/Rectangle.h"
#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/Layer.h"
#include "engine/map/SDTrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <memory>
#include <vector>

namespace keldra {

class SDTrackingPointManager;

// Chooses, once per frame and for a camera pose, which tracking points of a manager the tracker
// tries to find: at most MAX_NUM_SELECTED_POINTS, spread over a grid of the image and over the
// pyramid levels 0 to 3, points tracked well in the last frames first. It keeps each point's
// tracking statistics from frame to frame, drops points that cannot be seen or are seen from
// too different a direction, and after each selection marks a tracking mask around the chosen
// points and the box that covers them. With SELECT_BY_INFORMATION the choice is thinned to the
// points that constrain the six pose parameters best.
//
// The owner reads `selectedPoints`, `boundingBox` and `trackingMask` directly. updateSelection
// holds the manager's `updateMutex` for its whole run, so a refresh by the mapper lands before
// or after a selection, never inside it. Maps and lists are kept between frames: a selection
// over an unchanged keyframe set allocates nothing once warm.
class SDTrackingPointSelector {
public:
    using PointList = std::vector<std::shared_ptr<SDTrackingPoint>>;

    // Bits of updateSelection's options.
    static constexpr int SELECT_FULL_MAP = 1;               // refresh with every keyframe of the map
    static constexpr int SELECT_ALL_LOCAL_POINTS = 2;       // every visible local point, unranked
    static constexpr int SELECT_COARSE_FINE = 4;            // new points by level group and score
    static constexpr int SELECT_NO_VIEW_ANGLE_FILTER = 8;   // skip the viewing-direction tests
    static constexpr int SELECT_BY_INFORMATION = 16;        // thin by information content
    static constexpr int SELECT_UPDATE_LOCAL_POINTS = 32;   // refresh around the pose first
    static constexpr int SELECT_DROP_OVERLAPPING = 64;      // with SELECT_COARSE_FINE: drop near duplicates
    static constexpr int MAX_NUM_SELECTED_POINTS = 500;

    SDTrackingPointSelector(SDTrackingPointManager& manager, bool keepMaskPrivate);

    // Copies the camera, sizes the maps to it and keeps the resolution factor (the keyframe's
    // level-0 width / 640, at least 1). Called by the owner every frame before updateSelection.
    void setCameraModel(const CameraModel_<float>& model, float factor);
    // Sizes the grid and the maps for a width x height image; the same size (or a side of 0 or
    // less) keeps them.
    void createDistributionAndNonMaxMaps(int width, int height);

    // The per-frame step for a camera-from-world pose. `reset` empties the selection and clears
    // every point's tracking statistics. Without a camera of non-zero size the selection is
    // empty and so is the box.
    void updateSelection(const TooN::SE3<float>& pose, int options, bool reset);

    // Keeps, in order, the points that checkMeasViewAngle accepts from camera centre `c`.
    void filterByMeasViewAngle(PointList& points, const TooN::Vector<3, float>& c);
    // Keeps, in order, the points whose map point is alive and that project into the image at
    // `pose`; the others are cleared.
    void filterByVisibilityAndGoodness(PointList& points, const TooN::SE3<float>& pose);
    // Whether the point is seen from camera centre `c` from a direction close enough to its
    // normal (70 degrees), to its patch's camera or to one of its measurements' cameras (40
    // degrees). A refused point gets `isInlier`, `found` and `isVisible` cleared.
    bool checkMeasViewAngle(SDTrackingPoint& point, const TooN::Vector<3, float>& c);

    // Ranks the candidates and takes them into `out` within the per-level quotas and the grid
    // cells' quota.
    void selectByScoreAndDistribution(PointList& out, PointList& candidates, int options, const TooN::SE3<float>& pose);
    // Takes coarse (level above 1) then fine candidates into `out` by score: up to 150 - b coarse
    // ones, then as many fine ones as leave room for the a previous inliers. The candidates'
    // order is not changed.
    void selectByCoarseFineAndScore(PointList& out, const PointList& candidates, const TooN::SE3<float>& pose,
                                    int options, int a, int b);

    // Marks the tracking mask around the selected points (and the shared mask unless kept
    // private) and recomputes the box of the selection.
    void updateBoundingBox();
    // Drops, in order, each point that lands in the square claimed by an earlier one; the
    // square grows with the spread of the selection.
    void dumpOverlappingPoints(PointList& points);

    // Points of scene level below 2 into `fine`, the others into `coarse`, in order; both are
    // replaced.
    void separateFineAndCoarse(const PointList& points, PointList& fine, PointList& coarse) const;

    // Replaces `selectedPoints` by at most 40 + 40 coarse and 40 + 40 fine points: each group's
    // first 40 inliers, else its inliers and the points that add the most information about the
    // pose. The points must have been projected at `pose`.
    void selectPointsByInformation(const TooN::SE3<float>& pose);
    // Moves at most 2n points of `points` into `out` (replaced): the first n inliers (later
    // inliers are cleared), or, when fewer than n, the inliers followed by seeds and greedy
    // picks of most information; a fine group (`coarse` false) with fewer than 0.75 n inliers
    // moves all its points instead.
    void calcualteMostInformativePoints(PointList& points, int n, const TooN::SE3<float>& pose, PointList& out,
                                        bool coarse);

    void setUseNonMaxSuppression(bool use) { useNonMaxSuppression = use; }

    bool useNonMaxSuppression = false;
    CameraModel_<float> camera;
    float resolutionFactor = 1.0f;
    bool keepMaskPrivate;
    SDTrackingPointManager& manager;
    PointList selectedPoints;
    // Each dumpOverlappingPoints call claims overlapMap cells with a new stamp, so the map never
    // needs clearing.
    int overlapStamp = 0;
    Layer<int> overlapMap;
    std::array<Layer<unsigned char>, 4> nonMaxMaps;
    // Per level, how many selected points each grid cell holds.
    std::array<Layer<int>, 4> distributionMaps;
    float cellWidth = 0.0f;
    float cellHeight = 0.0f;
    Image<unsigned char> trackingMask;
    // Level-0 pixels; negative width or height when empty.
    ovrix::sdk::Rectangle<int> boundingBox;
    // The 6th smallest x and y of the selection and (6th smallest - 6th largest) of each; kept
    // while 10 or fewer points are selected.
    ovrix::sdk::Rectangle<float> spreadBox;
    int gridColumns = 0;
    int gridRows = 0;

private:
    // Per candidate of the information choice: its gradient row, weight and information matrix.
    struct InformationRow {
        TooN::Vector<6, float> g;
        double w = 0.0;
        TooN::Matrix<6, 6, float> H;
    };

    bool hasGrid() const;
    // Clears a point the selection drops: `isInlier`, `isKLTTracked` and `found`.
    static void clearPoint(SDTrackingPoint& point);
    // The per-frame work between the statistics and the box; only with a grid.
    void selectForPose(const TooN::SE3<float>& pose, int options, std::size_t previousCoarse);
    // Whether a candidate outside the previous inliers may be taken: its viewing direction
    // (unless switched off), its map point and its projection.
    bool acceptsCandidate(SDTrackingPoint& point, const TooN::Vector<3, float>& c, int options,
                          const TooN::SE3<float>& pose);
    // The greedy choice of calcualteMostInformativePoints, from the rows of `points`.
    void chooseByInformation(PointList& points, std::size_t limit, PointList& out);
    void moveRow(PointList& points, std::size_t index, PointList& out);

    // Working lists, kept so that a warm frame allocates nothing.
    PointList _previousInliers;
    PointList _candidates;
    PointList _newPoints;
    PointList _coarse;
    PointList _fine;
    PointList _coarseOut;
    PointList _fineOut;
    std::vector<double> _xs;
    std::vector<double> _ys;
    std::vector<InformationRow> _rows;
};

}  // namespace keldra
