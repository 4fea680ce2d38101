#pragma once

#include "engine/camera/Point2d.h"
#include "engine/geometry/HomographyHelper.h"
#include "engine/geometry/MatchPoint.h"
#include "engine/geometry/PoseConfig.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <utility>
#include <vector>

namespace keldra {

template <typename T>
class CameraModel_;

// Geometry between two views from point correspondences: entry i of the first and of the second
// point list form correspondence i. It estimates
//   - the fundamental matrix F with x2^T F x1 = 0, from normalised eight-point samples scored by
//     a truncated quadratic on the distances to the epipolar lines;
//   - the homography H with x2 ~ H x1 of a planar scene, from four-point samples (at random, or
//     progressively by the correspondences' scores), refined by robust Gauss-Newton steps;
//   - the relative pose of a camera seeing that plane, from the decomposition of H into eight
//     motion-and-plane candidates and their visibility and reprojection tests.
// Points are (x, y, 1) in homogeneous form; every matrix is 3 x 3 single precision, row-major.
//
// One thread uses an estimator at a time; one kept from call to call reuses its working lists.
// Random choices draw from the engine-wide random source. Bad input (lists of unequal length, indices outside them,
// too few correspondences, an empty budget) makes the operations return false, never read past a
// list; only normalizePoints throws, std::out_of_range, for a second list shorter than the first.
class StereoInitializer {
public:
    using Matrix3 = TooN::Matrix<3, 3, float, TooN::RowMajor>;
    using Matrix2 = TooN::Matrix<2, 2, float>;
    using Points = std::vector<Point2d_<float>>;
    // One 2 x 2 matrix per correspondence that turns its residual in the second image into the
    // units of the inlier tolerance (in practice diag(fx, fy): normalised coordinates to pixels).
    using WeightingMatrices = std::vector<Matrix2>;

    StereoInitializer() = default;

    // --- Normalisation ---

    // The isotropic normalisation T = [[s, 0, -s cx], [0, s, -s cy], [0, 0, 1]] that moves the
    // points' centroid (cx, cy) to the origin and scales their mean distance from it to sqrt(2).
    // No points, or points that all coincide, are not scaled (s = 1).
    static Matrix3 computeNormalizationMatrix(const Points& points);
    // `out` is replaced by the points normalised by computeNormalizationMatrix, which is returned.
    static Matrix3 normalizePointsIsotropic(const Points& points, Points& out);
    // Appends one entry per correspondence to out1, out2 and weights: the first point in reference
    // coordinates (the config's reference image centred on the origin, its longer side running
    // from -0.5 to 0.5), the second unprojected by `model` (set up for the camera image) to
    // normalised coordinates, and the camera derivative matrix diag(fx, fy) of the model's lens.
    // A second list shorter than the first throws std::out_of_range when its end is reached.
    static void normalizePoints(const CameraModel_<float>& model, const Points& points1, const Points& points2,
                                Points& out1, Points& out2, WeightingMatrices& weights, const PoseConfig& config);

    // --- Fundamental matrix ---

    // F of the least |A f| over the rows [x1 x2, y1 x2, x2, x1 y2, y1 y2, y2, x1, y1, 1], taken to
    // rank 2 (its smallest singular value set to 0) when asked. False, F unchanged, for fewer than
    // eight correspondences or lists of unequal length.
    static bool calculateFundamentalInternal(const Points& points1, const Points& points2, Matrix3& F,
                                             bool enforceRank2);
    // Flags each correspondence whose squared distances to both epipolar lines, l2 = F x1 in the
    // second image and l1 = F^T x2 in the first, are at most t = sqrt(thresholdSquared) (t, not
    // its square: the squared distance is compared with the configured threshold), and returns
    // the sum over those of min(5.991 - d1^2, 5.991 - d2^2), 5.991 being the 95 % quantile of the
    // chi-square distribution with two degrees of freedom. A distance that is not a number
    // (a degenerate line) flags an outlier. Lists of unequal length flag every entry of the first
    // as an outlier and score 0.
    float checkFundamental(const Points& points1, const Points& points2, const Matrix3& F,
                           std::vector<bool>& inliers) const;
    // The robust fundamental matrix of pixel correspondences: config.iterations hypotheses from
    // eight-point samples of the isotropically normalised lists; the one of the highest score
    // with at least ten inliers wins. Samples whose weights (first + second per correspondence)
    // sum below 11.2 are drawn again, without counting, until config.iterations of them have
    // been; after that every sample counts. True: F maps first-list points to epipolar lines in
    // the second image, and `inliers` holds one flag per correspondence. False, both unchanged,
    // for fewer than eight correspondences, lists or weights of unequal length, no budget, or no
    // hypothesis with a positive score and ten inliers.
    bool calculateFundamentalMatrixWithNormedPoints(const Points& points1, const Points& points2,
                                                    const std::vector<std::pair<float, float>>& weights,
                                                    Matrix3& F, const PoseConfig& settings,
                                                    std::vector<bool>& inliers);

    // --- Homography ---
    // The transfer error of a correspondence under H is the length of M (x2 - H x1) (the second
    // point less the first one mapped, dehomogenised), M its weighting matrix; an inlier's error
    // lies strictly below thresholdSquared.

    // H of the least |A h| over the rows [x1, y1, 1, 0, 0, 0, -x2 x1, -x2 y1, -x2] and
    // [0, 0, 0, x1, y1, 1, -y2 x1, -y2 y1, -y2], the points as given. False for fewer than four
    // correspondences or lists of unequal length (H unchanged), or an H that is not a number.
    static bool calculatePoseSVD(const Points& points1, const Points& points2, Matrix3& H);
    // PROSAC: four-point hypotheses drawn progressively from the correspondences ranked by
    // ascending score, each counted on the 50 best-ranked, until the sample limit of the best
    // hypothesis (or config.iterations) is reached; then H is refitted on the best-ranked 50 whose
    // transfer error under the best hypothesis is below 3.5. False when there is no hypothesis
    // to refit (fewer than four correspondences, a budget below two samples, a best hypothesis of
    // fewer than four inliers, fewer than four below 3.5, a failed solve) or the lists, scores
    // and weights differ in length.
    bool calculatePosePROSAC(const Points& points1, const Points& points2, const std::vector<float>& scores,
                             const WeightingMatrices& weights, Matrix3& H);
    // config.iterations random four-point hypotheses; H becomes the one of the least sum over all
    // correspondences of min(thresholdSquared, transfer error). False, H unchanged, without a
    // budget, for fewer than four correspondences, lists and weights of unequal length or a
    // failed solve.
    bool calculatePoseMLESAC(const Points& points1, const Points& points2, const WeightingMatrices& weights,
                             Matrix3& H);
    // H from all correspondences when there are at most nine; from ten on, by PROSAC when
    // config.useProsac is set and there is one score per correspondence, otherwise by
    // calculatePoseMLESAC. Appends the inliers under that H to inlierIndices in increasing order,
    // then refines H by five refineHomography steps over them. False when the generator fails,
    // no correspondence is an inlier or H ends not a number.
    bool calcHomographyIntern(const Points& points1, const Points& points2, const std::vector<float>& scores,
                              const WeightingMatrices& weights, std::vector<int>& inlierIndices, Matrix3& H);
    // One robust Gauss-Newton step on the nine entries of H over the given correspondences:
    // residuals weighted by the M-estimator's Tukey rule at its robust scale, a unit prior on every
    // entry; H is not rescaled. Residuals that are all exactly zero leave H as it is. False, H
    // unchanged, for lists or weights of unequal length or an index outside them.
    static bool refineHomography(const Points& points1, const Points& points2, const WeightingMatrices& weights,
                                 Matrix3& H, const std::vector<int>& inlierIndices);

    // --- Decomposition and relative pose ---

    // The relative pose of a camera seeing a plane: the homography from the first list (points of
    // the plane) to the second (the camera image), decomposed and tested. Points in pixels
    // (pointsAreNormalized false) are normalised by normalizePoints; normalised points are taken
    // as they are, weighted by the camera's diag(fx, fy). The camera model is set up from
    // config.metadata at config's camera image size. An H of negative determinant is negated
    // first: its sign is arbitrary, and a plane that both cameras see has det H > 0.
    // True: pose, inlierMask (1 for the homography's inliers, 0 otherwise, one entry per
    // correspondence of the first list), both homography fields, decompositions (one entry),
    // chosenDecomposition and rankedDecompositions (eight entries) are set. False (pose
    // unchanged) when the homography estimation fails or the decomposition does not give eight
    // candidates; the mask then holds zeros, or the inliers when only the decomposition failed.
    bool calculatePose(const Points& points1, const Points& points2, const std::vector<float>& scores,
                       std::vector<int>& inlierMask, TooN::SE3<float>& pose, bool pointsAreNormalized,
                       const PoseConfig& settings);
    // The same over TooN points; the second list is read as far as the first goes.
    bool calculatePose(const std::vector<TooN::Vector<2, float>>& points1,
                       const std::vector<TooN::Vector<2, float>>& points2, const std::vector<float>& scores,
                       std::vector<int>& inlierMask, TooN::SE3<float>& pose, bool pointsAreNormalized,
                       const PoseConfig& settings);

    // `out` is replaced by the candidate motions and planes of H (Faugeras' method over its single
    // precision SVD): one when the singular values are all equal (a rotation about the first
    // camera, or the identity), otherwise eight, less those whose angle's sine or cosine is not
    // finite. None when an entry of H is not finite.
    static void decomposeHomography(const Matrix3& H, std::vector<HomographyHelper>& out);
    // One visibility pass over the candidates: each scores minus the number of inliers (x, y) of
    // the normalised first list that it sees, (H20 x + H21 y + H22) / d at least 1 in the plane-row
    // test, (nx x + ny y + nz) / d at least 1 in the normal test (d the candidate's distance, n
    // its normal); a quotient that is not finite or beyond 2^31 does not count. The candidates are
    // then sorted by ascending score (equal scores in no particular order). False, candidates
    // unchanged, for an index outside the list.
    static bool filterHomographies(const Points& points1, std::vector<HomographyHelper>& candidates,
                                   const std::vector<int>& inlierIndices, const Matrix3& H, bool normalTest);
    // Moves to the front the candidate of the least sum over the inliers of the squared distance
    // between the second point and the first one moved by the candidate's pose (10000 for a point
    // at depth 0.001 or less); the first of equal sums, or the first candidate without inliers.
    // It scores -1, the others 1. False, candidates unchanged, for an index outside the lists.
    static bool filterHomographiesReprojection(const Points& points1, const Points& points2,
                                               std::vector<HomographyHelper>& candidates,
                                               const std::vector<int>& inlierIndices);

    // out = cameraMatrix . H . N, where N takes reference-image pixels of a width x height
    // image to normalised reference coordinates. `out` thus maps reference pixels into the
    // camera image in the units of the camera model's `cameraMatrix` (focal lengths over the
    // longer image side, origin at the principal point).
    static void deNormalizeHomography(const CameraModel_<float>& camera, int width, int height,
                                      const Matrix3& homography, Matrix3& out);
    // The homography of the plane z = 1 of the pose's source frame: the rotation with the
    // translation added to its third column.
    static void calculateHomographyFromSE3(const TooN::SE3<float>& pose, Matrix3& homography);

    // Squared inlier tolerance of the current run (5.0 after construction); the entry points that
    // take a PoseConfig set it to the square of its threshold.
    double thresholdSquared = 5.0;
    // The last homography calculatePose estimated between the normalised lists, and the same
    // converted by deNormalizeHomography to map reference pixels into the camera image.
    Matrix3 normalizedHomography = TooN::Zeros;
    Matrix3 denormalizedHomography = TooN::Zeros;
    // Candidate decompositions of the last homography, and the one chosen (the identity pose
    // after construction).
    std::vector<HomographyHelper> decompositions;
    HomographyHelper chosenDecomposition;
    // Every candidate of the last decomposition, in the order the passes ranked them: the chosen
    // one, the other one that passed both visibility passes, the two the normal test dropped,
    // the four the plane-row test dropped. The passes count points, they do not triangulate
    // them: with noise the chosen one may be the wrong one of the planar pair (which explains
    // the plane's points as well as the true motion) or no valid motion at all. A caller that
    // cannot afford a wrong motion weighs them all.
    std::vector<HomographyHelper> rankedDecompositions;
    // The settings of the current run.
    PoseConfig config;

private:
    // Working lists of the homography and pose estimates, kept from call to call so that an
    // estimator used again on lists of the same sizes allocates nothing.
    Points first_;
    Points second_;
    Points normalized1_;
    Points normalized2_;
    WeightingMatrices weights_;
    std::vector<int> inliers_;
    std::vector<int> rank_;
    std::vector<MatchPoint> matches_;
    Points firstSample_;
    Points secondSample_;
    Points firstInliers_;
    Points secondInliers_;
};

// Resizes both samples to k and fills entry j with the points of the match at the j-th of k
// distinct indices below N drawn from the engine's random source. k = 0 draws nothing. False,
// nothing drawn, for k < 0, N < k or N beyond the matches.
bool getPointSubset(std::vector<Point2d_<float>>& secondSample, std::vector<Point2d_<float>>& firstSample,
                    const std::vector<MatchPoint>& matches, int N, int k);

}  // namespace keldra
