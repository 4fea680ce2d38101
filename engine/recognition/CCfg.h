#pragma once

#include <cstdint>
#include <string>

// The classification configuration of an image-target collection: where it came from and its
// name (given by the caller, the name possibly replaced by the collection file's), and the
// collection's classification settings. The members start at the values the engine's callers
// give a new collection.
struct CCfg {
    std::string dir;            // a directory or a caller's label
    std::string name = "test";  // the collection's name
    std::int32_t reserved0 = 320;
    float reserved1 = 20.0f;
    // 4: BRISK descriptors for the camera frame, 6: ORB descriptors.
    std::int32_t descriptorType = 4;
    // How many of the best-voted targets are verified per frame.
    std::int32_t numCandidates = 5;
    // Octaves of the BRISK detector.
    std::int32_t octaves = 4;
    std::int32_t reserved2 = 256;
    float reserved3 = 0.2f;
    float reserved4 = 0.00234f;
    // The reserved values are kept to stay in step with the file format; nothing uses them.
};
