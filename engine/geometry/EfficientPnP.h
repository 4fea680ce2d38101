#pragma once

#include "engine/geometry/ACRansac.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace keldra {

// The pose of a calibrated pinhole camera from 3-D points and their undistorted pixel
// positions, by EPnP: four control points, each point as barycentric coordinates of them, the
// four null-space vectors of the 12-column projection system, three closed-form guesses of
// their weights refined by Gauss-Newton. Points on one plane (every image target) are carried
// by three control points in that plane instead, with up to three null-space vectors of the
// 9-column system; a thin set gets both solutions, and the smaller reprojection error decides.
// Single precision, except that the symmetric products whose eigenvectors give the null space
// and the principal axes, and the small least-squares solves of the guesses, are formed and
// decomposed in double precision; the delivered pose is widened to doubles.
//
// Poses map a world point to the camera as Xc = R Xw + t, the camera looking along +z; a point
// projects to (fu Xc / Zc + uc, fv Yc / Zc + vc). A delivered pose is a column-major 4 x 4
// matrix whose sixteen stored values are R's three rows, each followed by 0, then t and 1: as
// a matrix its upper-left block is R transposed and its last column (t, 1). Callers read the
// first three stored triples as the rows of R.
//
// Two uses: iterateWithACRansac (EPnP on random samples scored a-contrario, each accepted
// model refined once on its inliers) and computePose (one EPnP over every correspondence).
// An estimator serves one estimation, or one after each reset(); it keeps references to the
// point lists, which must outlive it. n, the number of correspondences, is the length of the shorter list. One thread
// at a time; the samples are drawn from the engine's shared random source.
class EfficientPnP {
public:
    using Matrix3 = TooN::Matrix<3, 3, float>;
    using Point3 = TooN::Vector<3, float>;
    using Point2 = TooN::Vector<2, float>;
    using PoseMatrix = TooN::Matrix<4, 4, double, TooN::ColMajor>;
    using Rotation = std::array<std::array<float, 3>, 3>;  // R[row][column]
    using Translation = std::array<float, 3>;
    using NullSpace = std::array<std::array<float, 12>, 4>;  // q1 .. q4, three floats per control point
    using L6x10 = std::array<std::array<float, 10>, 6>;
    using Rho = std::array<float, 6>;
    using Betas = std::array<float, 4>;
    using Jacobian = std::array<std::array<float, 4>, 6>;

    // Intrinsics from the camera matrix (fu = K(0, 0), fv = K(1, 1), uc = K(0, 2),
    // vc = K(1, 2)); entry i of the two lists belongs together. The weights do not influence
    // the estimation. Sets the default parameters (0.99, 8, 300, 4, 0.4, 5.991, false, false).
    EfficientPnP(const Matrix3& cameraMatrix, const std::vector<Point3>& points3D, const std::vector<Point2>& points2D,
                 const std::vector<float>& weights);

    // Makes the estimator what a new one over the same camera and lists would be, the lists as
    // they hold now (n read again), default parameters included, but keeps its storage: a
    // caller that keeps an estimator and refills its lists estimates frame after frame without
    // allocating once the storage has grown to the largest frame.
    void reset();

    // minInliers becomes the largest of `minInliers`, `sampleSize` and trunc(minInlierRatio n),
    // minInlierRatio the larger of minInliers / n and the given ratio, and numIterations (unless
    // fixed) ceil(ln(1 - confidence) / ln(1 - ratio^3)) within [1, maxIterations]: 1 when
    // minInliers is n or the ratio reaches 1, maxIterations when the quotient is not finite.
    // Inliers are decided a-contrario, so `threshold` and `scaleThresholdByWeights` change
    // nothing; they are taken because callers pass them. A sample size below 4 (EPnP fits no
    // pose to fewer points) is refused: false, and every setting stays as it was.
    bool setRansacParameters(float confidence, int minInliers, int maxIterations, int sampleSize, float minInlierRatio,
                             float threshold, bool fixedIterations, bool scaleThresholdByWeights);

    // Draws numIterations samples of sampleSize correspondences, fits each, scores it
    // a-contrario and refines every accepted model once on its inliers; when the best model is
    // a refit whose own inliers differ from those it was fitted on, one more refit on them
    // competes at the end. Every model is scored as one of sampleSize. On success returns the
    // best pose, one inlier flag per correspondence, their count and the inlier threshold (the
    // largest inlier residual, pixels). When n is below minInliers or no model reaches
    // minInliers inliers: the identity, no flags, 0 and -1. A second call draws nothing and
    // reports the model already found.
    PoseMatrix iterateWithACRansac(std::vector<bool>& inliers, int& numInliers, float& threshold);

    // One EPnP over every correspondence, no sampling and no scoring.
    void computePose(PoseMatrix& pose);

    // The pose matrix of (R, t) in the layout above.
    static PoseMatrix toPoseMatrix(const Rotation& R, const Translation& t);

    // The camera-from-object pose a delivered pose matrix holds, its rotation re-orthonormalised
    // by Gram-Schmidt over its rows (row 0 normalised, then each later row less its components
    // along the earlier ones, normalised). False, with `pose` untouched, for the estimation's
    // "no pose" (the identity, every entry within 1e-12) and for a matrix that gives no
    // right-handed rotation or a translation that is not finite.
    static bool toCameraPose(const PoseMatrix& matrix, TooN::SE3<float>& pose);

    // Grows the working set's capacity to m correspondences (new entries zero); never shrinks
    // it and never changes numCorrespondences.
    void setMaxNumberOfCorrespondences(int m);

    // Moves sampleSize random indices out of `pool` into the working set: each draw takes
    // r mod (pool size - 1), or r mod (pool size) when the sample is all n correspondences, and
    // the pool's last index fills the gap. Indices of no correspondence are dropped unused.
    void addRansacPoints(std::vector<std::size_t>& pool);

    // EPnP on the current working set; noise-free points give the true pose, coplanar ones
    // too. Degenerate sets (collinear or coincident points) give a finite pose: the identity
    // when no guess is finite.
    void computePoseRT(Rotation& R, Translation& t);

    // The reprojection distance (pixels) of every correspondence under (R, t); a point at or
    // behind the camera, or a distance that is not a number, gives +inf. The list lives in the
    // estimator until the next call.
    const std::vector<float>& computeReprojErrResiduals(const Rotation& R, const Translation& t);

    // EPnP on the inliers of the best model, scored against every correspondence with the
    // sample size of the estimation; true, with refinedPose, refinedInliers and
    // refinedInlierCount set and `best` updated, when the scorer accepts it against `best`.
    bool refineWithNFAscore(std::pair<float, float>& best);

    // The steps of computePoseRT, each on the working set.
    void chooseControlPoints();
    void computeBarycentricCoordinates();
    // Rows `row` and `row + 1` of the row-major 12-column matrix M for one point.
    void fillM(float* M, int row, const float* alphas, float u, float v) const;
    void computeL6x10(const NullSpace& nullSpace, L6x10& L) const;
    void initialGuessBeta1(const L6x10& L, const Rho& rho, Betas& betas) const;
    void initialGuessBeta2(const L6x10& L, const Rho& rho, Betas& betas) const;
    void initialGuessBeta3(const L6x10& L, const Rho& rho, Betas& betas) const;
    // Five Gauss-Newton steps on each of the three guesses, side by side.
    static constexpr int kGuesses = 3;
    void refineBetasGaussNewton(const L6x10& L, const Rho& rho, std::array<Betas, kGuesses>& guesses) const;
    void computeJacobiansAndErrorVector(const L6x10& L, const Rho& rho, const Betas& betas, Jacobian& A,
                                        std::array<float, 6>& b) const;
    // Householder least squares A x = b without pivoting; A and b are overwritten. False, and
    // x untouched, when a column is zero from the diagonal down.
    static bool qrSolve(Jacobian& A, std::array<float, 6>& b, std::array<float, 4>& x);
    void computeControlPointsCameraSystem(const Betas& betas, const NullSpace& nullSpace);
    void computeObjectPointsCameraSystem();
    void solveForSign();
    void estimateRT(Rotation& R, Translation& t) const;

    float centerU = 0.0f;
    float centerV = 0.0f;
    float focalU = 0.0f;
    float focalV = 0.0f;
    std::vector<float> worldPoints;             // 3 per working entry
    std::vector<float> imagePoints;             // 2 per working entry
    std::vector<float> barycentricCoordinates;  // 4 per working entry
    std::vector<float> cameraPoints;            // 3 per working entry
    std::int32_t numCorrespondences = 0;
    std::int32_t maxCorrespondences = 0;
    std::array<std::array<float, 3>, 4> worldControlPoints{};
    std::array<std::array<float, 3>, 4> cameraControlPoints{};
    std::vector<std::uint64_t> allIndices;
    const std::vector<Point2>& points2D;
    const std::vector<Point3>& points3D;
    float confidence = 0.0f;
    std::int32_t minInliers = 0;
    std::int32_t numIterations = 0;
    float minInlierRatio = 0.0f;
    std::int32_t sampleSize = 0;
    PoseMatrix currentPose = TooN::Identity;
    std::int32_t iterationCounter = 0;
    std::vector<bool> bestInliers;
    std::int32_t bestInlierCount = 0;
    PoseMatrix bestPose = TooN::Identity;
    PoseMatrix refinedPose = TooN::Identity;
    std::vector<bool> refinedInliers;
    std::int32_t refinedInlierCount = 0;

private:
    // Appends correspondence i to the working set, growing it when full.
    void addCorrespondence(std::size_t i);
    // Mean reprojection distance of the working set under (R, t).
    float workingSetError(const Rotation& R, const Translation& t) const;
    int correspondenceCount() const { return static_cast<int>(allIndices.size()); }
    // Sets the scorer up for n correspondences and samples of sampleSize, unless it is.
    void prepareScorer();
    // Makes the refit that refineWithNFAscore accepted (with its running best `refined`) the
    // best model.
    void adoptRefinement(const std::pair<float, float>& refined, std::pair<float, float>& best);
    // Places control points 1 to 3 about the centroid from the principal axes and spreads
    // that chooseControlPoints found: in the working set's plane when `inPlane`, else along the
    // rows of the axes' matrix.
    void placeControlPoints(bool inPlane);
    // The null space, the guesses and their refinement for the control points placed; a guess
    // replaces (R, t) when its mean reprojection error is below bestError (or nothing was
    // found yet).
    void solveWithControlPoints(Rotation& R, Translation& t, float& bestError, bool& found);

    // Copies every correspondence into _columns, which the residuals are computed from.
    void fillColumns();
    // computeReprojErrResiduals over _columns as they are.
    const std::vector<float>& residualsFromColumns(const Rotation& R, const Translation& t);
    // refineWithNFAscore over _columns as they are.
    bool refineOnBestInliers(std::pair<float, float>& best);

    // Working storage reused from sample to sample.
    std::vector<std::size_t> _pool;
    // Every correspondence's x, y, z, u and v, each a column of n values, filled once per
    // estimation, so that the residuals of a model are computed in a loop the compiler
    // vectorises.
    static constexpr std::size_t kColumnCount = 5;
    std::vector<float> _columns;
    // The depth of every correspondence under the model being scored.
    std::vector<float> _depths;
    std::vector<std::size_t> _inlierIndices;
    std::vector<float> _residuals;
    std::vector<bool> _flags;
    // Scores every model of an estimation, samples and refits alike.
    ACRansac _scorer{-1, 0, 1, 2, 0.0};
    // The inlier threshold of bestPose, reported again by a later iterateWithACRansac.
    float _bestThreshold = -1.0f;
    // U of the working set's scatter matrix (columns: principal axes in decreasing spread)
    // and the root mean square spread along each, found by chooseControlPoints.
    std::array<std::array<float, 3>, 3> _axes{};
    std::array<float, 3> _spreads{};
    // Whether the control points lie in the working set's plane: three then carry it, and the
    // fourth coincides with the first.
    bool _planar = false;
    // The inlier flags the last refit was fitted on.
    std::vector<bool> _refittedOn;
};

}  // namespace keldra
