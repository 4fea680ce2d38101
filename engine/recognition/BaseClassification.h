#pragma once

#include "common/camera/ColorCameraFrameMetadata.h"
#include "engine/foundation/BaseLayer.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/RandomStream.h"
#include "engine/foundation/Size.h"
#include "engine/recognition/ClassifyResult.h"
#include "engine/recognition/Model2d.h"

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rororiRodorazi {
class BriskFeatureDetector;
class BriskDescriptorExtractor;
}  // namespace rororiRodorazi

namespace keldra {

class DatasetBase;
class KeyFrame;
class OXC;
class OXMTClassification;
struct OXCEntry;

// How the recognizer hands a frame in: the whole frame, or only its centre (half the width and
// half the height), or the whole frame after downscaling.
enum FramePreProcessing : int { FULL_FRAME = 0, CENTER_CROP = 1, SCALED_FULL_FRAME = 2 };

// One recognised target, as classification hands it to the recognizer. Copies share the model.
struct RecognizedTargetResult {
    Model2d model;
    TooN::SE3<float> pose;  // camera from target
    bool recognized = false;
    double recoRunTime = 0.0;
    std::uint32_t matches = 0;
    float inlierRatio = 0.0f;   // inliers / matches; 0 without matches
    float matchesRatio = 0.0f;  // matches / frame keypoints; 0 without frame keypoints
};

// The image-target classifier: decides which targets of a dataset a camera frame shows and
// where. Its operations work only on their arguments; one thread uses an instance at a time.
class BaseClassification {
public:
    BaseClassification();
    virtual ~BaseClassification();

    BaseClassification(const BaseClassification&) = delete;
    BaseClassification& operator=(const BaseClassification&) = delete;

    // Classifies the key frame against `dataset`, a target collection (its level-0 image) or a
    // dataset built on the device (also the keypoints and rows detected on it), and appends one
    // result per verified candidate, in the classification's order, then cuts `results` to
    // `maxTargets` (a negative count cuts nothing). A collection's results carry a new model of
    // the target, an on-device dataset's the dataset's own. A collection candidate whose pose
    // puts the target more than one unit behind the camera plane (z below -1) is not reported.
    // Other kinds of dataset add nothing. Returns whether `results` holds anything afterwards.
    bool classify(const std::shared_ptr<DatasetBase>& dataset, const KeyFrame& keyFrame,
                  std::vector<RecognizedTargetResult>& results, const BaseLayer<unsigned char>& maskView,
                  int maxTargets, const ovrix::sdk::ColorCameraFrameMetadata& metadata,
                  FramePreProcessing preProcessing);

    // Classifies `image` (or its centre crop) against a target collection. `candidates` becomes
    // one record per target in forest-vote order; the collection's numCandidates best-voted are
    // verified against every entry of their name and the list is cut to them, re-ranked by the
    // matches their verification accepted. Returns false for a collection that is not good, an
    // empty image, a frame without keypoints, a collection older than version 50 and, with the
    // list left in vote order, when an entry to verify has no keypoints; true otherwise, also
    // when nothing verified.
    bool classify(const std::shared_ptr<OXC>& collection, BaseLayer<unsigned char>& image,
                  std::vector<ClassifyResult>& candidates, const BaseLayer<unsigned char>& maskView, int maxTargets,
                  const ovrix::sdk::ColorCameraFrameMetadata& metadata, FramePreProcessing preProcessing);

    // The frame's keypoints and descriptor rows (one per keypoint) of the collection's kind:
    // BRISK (type 4, the strongest NUM_POINTS x POINTS_FACTOR kept) or ORB (type 6, 32-byte
    // rows); other kinds and empty images give no keypoints. The mask covers `image`.
    void extractDescriptors(const std::shared_ptr<OXC>& collection, BaseLayer<unsigned char>& image,
                            std::vector<InterestPoint>& keypoints, Layer<unsigned char>& descriptors,
                            const BaseLayer<unsigned char>& maskView);

    // Appends a result for every verified collection candidate, in order, whose pose does not
    // put the target below z = -1, then cuts `results` to `maxTargets` (none when negative).
    // Returns whether `results` holds anything. A result's model is the one `collection` keeps
    // for the candidate's entry (made by collectionTargetModel at its first recognition); with
    // no collection, or a candidate of no entry of it, a model made for the result alone.
    static bool appendCollectionResults(const OXC* collection, const std::vector<ClassifyResult>& candidates,
                                        std::vector<RecognizedTargetResult>& results, int maxTargets);

    // The model tracking starts from for a verified collection candidate: its name, size,
    // physical height and keypoints, normalised so the longer side spans -0.5 to 0.5 around the
    // image centre, and the decoded grey target image.
    static Model2d collectionTargetModel(const ClassifyResult& candidate);

    // Whether the planar target of `candidate` is in the frame. The frame's descriptors are
    // matched against the target's (one row per keypoint, 32 or 64 bytes); the nearest matches
    // go through the orientation window, the distance limit (the collection-file threshold for
    // rows wider than 32 bytes, the on-device one otherwise) and the distance-ratio limit, then,
    // when more than three of them lie where the mask is 223 or less, through the mask. When the
    // working image is wider than 320 pixels and more than one target is wanted, only the
    // largest spatial group of matches goes on. A homography and the camera-from-target pose are
    // estimated from the rest (in full-frame pixels: the working image starts at (cropX, cropY)
    // of the frame, and the camera is as large as the working image plus twice that origin); the
    // candidate is accepted when enough of them are inliers and the target's outline, projected
    // into the frame, does not fold over.
    //
    // Keypoints are in pixels of the target (targetSize) and of the working image (imageSize).
    // The mask covers the frame and is read at the keypoint's frame position, truncated; a
    // position outside the mask, or not finite, counts as unmasked; an empty mask (no stride,
    // rows or channels) masks nothing. The recognition configuration's values in force are read
    // at each call.
    //
    // Writes numFrameKeypoints, then numMatches (also into matchCount, which is 0 when the call
    // stops before the matches are counted), the pose as the estimation leaves it and
    // numInliers; a rejected candidate keeps what was written before its rejection. Lists that
    // do not fit (no keypoints, descriptor rows other than keypoints) change nothing.
    static bool verifySpatiallyH(ClassifyResult& candidate, const std::vector<InterestPoint>& targetKeypoints,
                                 const Layer<unsigned char>& targetDescriptors,
                                 const std::vector<InterestPoint>& frameKeypoints,
                                 const Layer<unsigned char>& frameDescriptors, Size targetSize, Size imageSize,
                                 int& matchCount, int cropX, int cropY, const BaseLayer<unsigned char>& maskView,
                                 const ovrix::sdk::ColorCameraFrameMetadata& metadata, int maxTargets);

    // Classifies the key frame (its level-0 image and the keypoints and descriptor rows detected
    // on it) against a dataset built on the device. Appends candidate records; only the
    // verified ones are recognitions. A null dataset appends nothing.
    //
    // One target wanted (maxTargets below 2): the three best-voted targets are verified in turn
    // (planar ones by homography, cylinders by their points) until one is; each leaves its
    // record, and the verified one carries the target's model.
    //
    // Several wanted: the forest pairs frame keypoints with target keypoints. The pairs of a
    // planar target are split into clusters of one scale, so that each copy of the target in the
    // frame is verified on its own: a homography of few iterations, then the target's outline
    // projected into the frame must be convex with corner angles of 60 to 120 degrees. On
    // FULL_FRAME frames the pose is then refined from features detected again inside the
    // outline and paired through the target's own forest. Cylinders with 15 pairs or more are
    // verified by their points. These records carry no match or frame keypoint counts, and the
    // list ends sorted by inliers, most first.
    static void classifyOrb(const std::shared_ptr<OXMTClassification>& dataset, const KeyFrame& keyFrame,
                            const BaseLayer<unsigned char>& maskView, int maxTargets,
                            std::vector<ClassifyResult>& candidates,
                            const ovrix::sdk::ColorCameraFrameMetadata& metadata, FramePreProcessing preProcessing);

    // Whether the cylindrical target `entry` is in the frame, and where. The frame's descriptors
    // (one row per keypoint, found in an image of frameSize pixels) are matched against the
    // target's; a frame row's nearest target row is kept when its distance is below 80 (100 for
    // rows wider than 32 bytes) and below 0.8 of the second nearest. From 20 kept matches on,
    // the camera-from-target pose is estimated from the target keypoints' points on the cylinder
    // and the frame keypoints' pixels, in the camera the metadata gives for frameSize. With
    // maxTargets below 2 all matches give one pose; from 2 on the frame keypoints are split into
    // spatial clusters and each cluster gives its own, so that several instances of the target
    // can be found. Every accepted pose appends a record (verified, the target's model shared,
    // the pose, its inliers, numMatches the matches that gave it; no name, numFrameKeypoints 0).
    // A target without keypoints, with descriptor rows or cylinder points that do not cover its
    // keypoints, or a frame whose rows do not fit its keypoints, appends nothing.
    static void verifyCylinder(std::vector<ClassifyResult>& results, const OXCEntry& entry, Size frameSize,
                               const std::vector<InterestPoint>& frameKeypoints,
                               const Layer<unsigned char>& frameDescriptors,
                               const ovrix::sdk::ColorCameraFrameMetadata& metadata, int maxTargets);

    // The camera-from-object pose of 3-D points seen at pixels points2d through the pixel camera
    // matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]: perspective-n-point on samples of eight,
    // scored a-contrario, at most 300 of them. Found: `result` is verified with the pose (its
    // rotation re-orthonormalised) and the inlier count. Not found (always with fewer than eight
    // correspondences): only `verified` is cleared. The weights do not change the estimate.
    // Samples are drawn from the engine's random source.
    static void calculatePoseCylinder(const TooN::Matrix<3, 3, float>& cameraMatrix,
                                      const std::vector<TooN::Vector<2, float>>& points2d,
                                      const std::vector<TooN::Vector<3, float>>& points3d,
                                      const std::vector<float>& weights, ClassifyResult& result);

    // The detector and extractor of BRISK collections, made on first use; the detector is made
    // again when a collection asks for another octave count.
    std::unique_ptr<rororiRodorazi::BriskFeatureDetector> briskDetector;
    std::unique_ptr<rororiRodorazi::BriskDescriptorExtractor> briskExtractor;
    // The classifications' random draws (the pose estimations' samples) come from the
    // classifier's own stream, seeded from its owner's when it was made.
    RandomStream random;
};

}  // namespace keldra
