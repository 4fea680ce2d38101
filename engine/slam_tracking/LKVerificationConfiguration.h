#pragma once

namespace keldra {

// The settings of LKTracker::verifyKLTPoints. The defaults are the SLAM tracker's outside track
// mode 11 (which takes a least correlation of 0.8).
struct LKVerificationConfiguration {
    // Least correlation score, (NCC + 1) / 2, a point's patch must reach; compared in single
    // precision.
    double minCorrelation = 0.85;
    // Side of the verification patches: the size given to createKLTVerificationPatches.
    int patchSize = 8;
    // The searched window exceeds the patch by this many pixels on each side.
    int searchMargin = 1;
};

}  // namespace keldra
