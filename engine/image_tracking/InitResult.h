#pragma once

#include "engine/camera/Point2d.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <vector>

namespace keldra {

// One feature followed from the first frame of a two-view initialisation into later frames.
// The two-view initialisers keep their trails in the result; the mappers turn the triangulated
// ones into map points.
class SlamTrail {
public:
    Point2d_<int> firstPosition;         // truncated pixel position in the first frame
    Point2d_<int> currentPosition;       // truncated pixel position in the latest frame found
    Point2d_<float> firstNormalized;     // firstPosition unprojected by the first frame's camera
    Point2d_<float> currentNormalized;   // currentPosition unprojected by the latest frame's camera
    TooN::Vector<3, float> point = TooN::Zeros;  // written only when the trail triangulates
    std::vector<unsigned char> descriptor;  // of the latest observation
    std::int32_t level = 0;                 // level of the latest observation; the map point's level
    std::int32_t firstLevel = -1;
    std::int32_t firstIndex = -1;           // equals the trail's index in InitResult::trails
    std::int32_t currentLevel = -1;
    std::int32_t currentIndex = -1;
    std::int32_t matchDistance = -1;        // Hamming distance of the latest match
    float angle = 0.0f;
    double response = 0.0;
    bool tracked = false;                   // found again in the latest frame
    bool triangulated = false;              // passed the latest triangulation
};

// What an initialiser (or recognition, for a relocalised map) hands over to start tracking and
// mapping. The tracker creator copies it; keyframe and model handles share their payloads with
// the copy.
class InitResult {
public:
    // One-frame initialisers: the frame initialised; two-view: the first frame of the pair.
    KeyFrame firstKeyFrame;
    // Two-view: the latest frame, whose pose holds the relative pose on success.
    KeyFrame secondKeyFrame;
    std::vector<SlamTrail> trails;
    TooN::SE3<float> pose;
    std::int32_t progress = 0;
    std::int32_t goodPointCount = 0;
    float score = 0.0f;
    float parallax = 0.0f;  // mean parallax of the good points, degrees
    // 0 two-view, 1 instant, 2 extended, 3 and 4 relocalised map, 5 generic.
    std::int32_t initKind = 0;
    std::int32_t targetWidth = 0;
    std::int32_t targetHeight = 0;
    std::int32_t trackerNumber = 0;
    std::vector<unsigned char> thumbnail;
    // True: the mapper rescales the new map and aligns it to its dominant plane; false: the
    // poses are metric and stay as they are.
    bool normalizeMap = true;
    Model2d targetModel;
    bool firstTrackerOfDataset = true;
};

}  // namespace keldra
