#pragma once

#include "engine/estimation/PoseResult.h"
#include "engine/foundation/Match.h"
#include "engine/foundation/RandomStream.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/MapPoint.h"
#include "engine/slam_init/LocalizerConfiguration.h"
#include "engine/slam_init/Result3D.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace keldra {

class FeaturePoint;
class Map;
class MapCollection;

// Relocalises a camera frame against a loaded map collection (the object targets and saved
// instant targets of a map-collection file): recognises the map the frame shows and computes the
// camera pose in that map's world frame. The recognition service owns one and calls localize for
// each map collection a recognition pass examines.
//
// The search: the collection's classifier picks a map; without a prior pose the frame's feature
// points are matched against the map's point forest, the matches vote for the keyframe that sees
// most of them, and that keyframe with its covisible neighbours become the candidates (with a
// prior pose, the keyframes closest to it and their covisible neighbours do, and there is no
// forest matching). The frame's points are then matched against the observations the candidates
// hold, and a pose is refined from each candidate's pose in turn, then from an EPnP estimate,
// until one has enough inliers; otherwise the best attempt decides. Every accepted pose is
// checked against its mirror image through the dominant plane of its inliers.
//
// Threads: one search at a time (the search operations share the localizer's working storage,
// so that a search allocates little once warm); setLowPowerMode may come from any thread. A
// search works with the configuration it copied when it started: localize takes one copy for the
// whole search, each other operation called on its own takes one for its call. The map is read
// under its reader guard. The random samples (the EPnP estimate's, the plane fit's) of a search
// come from the localizer's own stream, seeded from its owner's when it was made; an operation
// called on its own draws from the caller's.
//
// In every operation a match's queryIdx selects the map point and its trainIdx the frame feature
// point; a match whose index lies outside either list is skipped.
class Localizer {
public:
    using FeaturePoints = std::vector<std::shared_ptr<FeaturePoint>>;

    explicit Localizer(bool lowPower);
    ~Localizer();
    Localizer(const Localizer&) = delete;
    Localizer& operator=(const Localizer&) = delete;

    // Replaces the whole configuration by one built now with the flag, so that values loaded into
    // the configuration store since the last build take effect too.
    void setLowPowerMode(bool lowPower);

    // Relocalises the frame. `mask` is the engine's tracking mask in frame coordinates: feature
    // points where it holds 32 to 223 (areas running trackers cover) take no part; a mask of
    // another size than the frame's level 0 removes nothing. `useForestPose` asks for a pose
    // attempt straight from the forest matches; `priorPose` (camera from world in the map's frame)
    // replaces the forest matching by a search around it. A null or empty collection, or one
    // whose classifier names no map it holds, gives `mapIndex` -1 and no search.
    Result3D localize(const KeyFrame& frame, const std::shared_ptr<MapCollection>& collection,
                      const ScaledSubImage<unsigned char>& mask, bool useForestPose,
                      const std::optional<TooN::SE3<float>>& priorPose);

    // The search inside map `result.mapIndex` of the collection (which must hold it), writing
    // `result` as it goes; true when the frame was relocalised. `points` are the frame feature
    // points the search starts from; the forest path replaces them by those near forest matches.
    bool findBestCandidate(const KeyFrame& frame, FeaturePoints& points, const MapCollection& collection,
                           Result3D& result, const std::optional<TooN::SE3<float>>& priorPose, bool useForestPose);

    // Lets the forest matches vote for the keyframes that observe their map points. With a vote,
    // writes the winner's pose into `pose` and returns its covisible keyframes (most shared points
    // first) followed by the winner; without one, leaves `pose` and returns nothing. Of equal
    // votes the keyframe with more observations wins, of equal observations the later one in the
    // ordering of keyframe handles.
    std::vector<KeyFrame> createHistogram(const std::vector<Match>& forestMatches, TooN::SE3<float>& pose,
                                          const Map& map);

    // Replaces `points` by the frame's feature points (all of them, not only those in `points`)
    // that lie inside a window around a forest-matched feature: from max(x - h, 0) up to x + h,
    // or up to W - 1 when x + h reaches the width W (exclusive), likewise for rows, with
    // (x, y) the matched feature's truncated position and h HALF_WINDOW_SIZE_CROP. A frame
    // without a level-0 image keeps no point.
    void cropPointsInCurrentFrame(const KeyFrame& frame, const std::vector<Match>& forestMatches,
                                  FeaturePoints& points);

    // Matches `points` against the observations, at pyramid levels 0 to 2, that the candidate
    // keyframes hold: each observation is a reference row, and its map point is appended to
    // `mapPoints` (a point seen by several candidates once per observation); a match's queryIdx
    // is the point's position in `mapPoints`. Observations whose descriptor is not as long as the
    // map's first point's take no part. The matches pass a ratio and a distance test, an
    // orientation-consistency filter (unless every orientation is 0), keep one match per frame
    // feature (the nearer; of equal distances the later) and, from 25 matches on, only those
    // whose ratio lies below the smaller of the ratios' median and mean (or is 0).
    std::vector<Match> calculateMatchesWithHistogram(const std::vector<KeyFrame>& candidates,
                                                     const FeaturePoints& points, std::vector<MapPoint>& mapPoints,
                                                     const Map& map);

    // Refines `pose` (camera from world) from the matches by robust pose-only optimisation and
    // classifies the matched points: inliers lie within POSE_OUTLIER_THRESHOLD pixels of their
    // pyramid level. `pose` ends as the refined pose, which the result holds too; without a usable
    // match it stays and the result has no inlier.
    PoseResult computePoseBasedOnMatchesOstrum(const KeyFrame& frame, const FeaturePoints& points,
                                               const std::vector<Match>& matches, TooN::SE3<float>& pose,
                                               const std::vector<MapPoint>& mapPoints);

    // The better (lower final cost) of `accepted` and the refinement of its mirror pose: the pose
    // reflected through the line of sight to the dominant plane of its inliers, which keeps that
    // plane's centroid where it was and mirrors the plane's tilt. `accepted` itself on equal or
    // undefined costs, with fewer than three inliers, or when no plane or mirror pose exists.
    PoseResult secondPose(const KeyFrame& frame, const std::vector<MapPoint>& mapPoints,
                          const std::vector<Match>& matches, const FeaturePoints& points, const PoseResult& accepted);

    // The dominant plane of the points as a world-to-plane transform x_plane = R x + t: rows of R
    // are the in-plane x axis (the world x axis projected onto the plane), the in-plane y axis and
    // the normal (its z component made non-positive); t moves the inliers' centroid to the
    // origin. 300 random samples of three points (drawn from the engine's random source) score
    // planes by the residuals of all points capped at 0.05; the best plane's points within 0.05
    // are then fitted by least squares. None for fewer than three points, when every sample is
    // degenerate, or when the normal is parallel to the world x axis.
    static std::optional<TooN::SE3<float>> findDominantPlane(const std::vector<TooN::Vector<3, float>>& points);

    // EPnP inside a-contrario RANSAC over the matches, without a starting pose. With at least 10
    // inliers, inserts a new keyframe carrying the pose at the front of `candidates`; otherwise
    // leaves it unchanged. Image positions are taken as they are (undistorted pixels).
    void computePoseEpnp(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                         std::vector<KeyFrame>& candidates, const std::vector<MapPoint>& mapPoints);

private:
    struct Workspace;

    LocalizerConfiguration currentConfiguration() const;

    bool findBestCandidate(const KeyFrame& frame, FeaturePoints& points, const MapCollection& collection,
                           Result3D& result, const std::optional<TooN::SE3<float>>& priorPose, bool useForestPose,
                           const LocalizerConfiguration& config);
    void createHistogram(const std::vector<Match>& forestMatches, TooN::SE3<float>& pose, const Map& map,
                         const LocalizerConfiguration& config, std::vector<KeyFrame>& candidates);
    void cropPointsInCurrentFrame(const KeyFrame& frame, const std::vector<Match>& forestMatches,
                                  FeaturePoints& points, const LocalizerConfiguration& config);
    void calculateMatchesWithHistogram(const std::vector<KeyFrame>& candidates, const FeaturePoints& points,
                                       std::vector<MapPoint>& mapPoints, const Map& map,
                                       const LocalizerConfiguration& config, std::vector<Match>& matches);
    // computePoseBasedOnMatchesOstrum into `result`, whose inlier points are refilled.
    void refinePose(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                    TooN::SE3<float>& pose, const std::vector<MapPoint>& mapPoints,
                    const LocalizerConfiguration& config, PoseResult& result);
    // `accepted` or the workspace's mirror refinement, whichever secondPose chooses; valid until
    // the next refinement.
    const PoseResult& secondPose(const KeyFrame& frame, const std::vector<MapPoint>& mapPoints,
                                 const std::vector<Match>& matches, const FeaturePoints& points,
                                 const PoseResult& accepted, const LocalizerConfiguration& config);
    // One refinement from `result.pose`, which it then holds: with more than
    // MIN_INLIERS_POSE_FIRST_PASS inliers it is accepted (its mirror check decides the pose and
    // inlier ratio written into `result`) and true; otherwise it joins the search's attempts.
    bool attemptPose(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                     const std::vector<MapPoint>& mapPoints, Result3D& result, const LocalizerConfiguration& config);
    // The cascade over `candidates`: attemptPose from each candidate's pose in turn, until one is
    // accepted (true).
    bool refineFromCandidates(const KeyFrame& frame, const FeaturePoints& points, const std::vector<Match>& matches,
                              const std::vector<KeyFrame>& candidates, const std::vector<MapPoint>& mapPoints,
                              Result3D& result, const LocalizerConfiguration& config);

    mutable std::mutex _configurationMutex;
    LocalizerConfiguration _configuration;
    std::unique_ptr<Workspace> _workspace;
    RandomStream _random;
};

}  // namespace keldra
