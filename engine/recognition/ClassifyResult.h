#pragma once

#include "engine/foundation/InterestPoint.h"
#include "engine/recognition/Model2d.h"

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

// One candidate target of a classification run, filled as the candidate goes through voting
// and geometric verification. A plain record: copies copy every member, and the copies share
// the model's payload.
struct ClassifyResult {
    bool verified = false;  // a pose was found and accepted
    Model2d model;          // handed on to tracking; a new empty payload at first
    std::string targetName;
    std::int32_t targetIndex = -1;  // index of the target in the dataset
    // (this candidate's score - the previous candidate's score) / this candidate's score; 0 for
    // the first candidate.
    float scoreGap = 0.0f;
    float score = 0.0f;                // forest vote score
    std::int32_t bestEntryIndex = -1;  // last collection entry of the candidate's name verified
    float entryMatches = 0.0f;         // a match count of that entry's verification
    std::vector<InterestPoint> targetKeypoints;
    // The encoded target image kept by a target collection; null for other datasets. Shared, so
    // it stays valid after the dataset is gone.
    std::shared_ptr<const std::vector<unsigned char>> targetImageData;
    std::int32_t targetWidth = -1;   // pixels
    std::int32_t targetHeight = -1;  // pixels
    std::int32_t physicalHeight = -1;
    TooN::SE3<float> pose;                // camera from target; identity at first
    std::uint32_t numMatches = 0;         // matches that entered the pose estimation
    std::uint32_t numInliers = 0;         // inliers of the accepted pose
    std::uint32_t numFrameKeypoints = 0;  // frame descriptors that took part in matching
};

// The "greater" relation: more inliers. Sorting with std::greater<ClassifyResult> puts the
// candidate with the most inliers first; equal counts come in no particular order.
inline bool operator>(const ClassifyResult& a, const ClassifyResult& b) { return a.numInliers > b.numInliers; }

}  // namespace keldra
