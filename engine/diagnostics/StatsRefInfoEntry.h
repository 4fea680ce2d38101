#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatsPoint3d.h"

#include <string>
#include <utility>
#include <vector>

namespace keldra {

class Mesh;

// What is known of an image target: its size, its type number as the image tracker reports
// it, and its reference points in target coordinates.
//
// Serialized: "targetWidth", "targetHeight", "entryType" (ints), "points" (records).
class InternalStats::RefInfoEntry_2d : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    int targetWidth = 0;
    int targetHeight = 0;
    int entryType = 0;
    std::vector<Point_3d> points;
};

// What is known of a map: its size. Serialized: "nbOfKeyFrames", "nbOfPoints" (ints).
class InternalStats::RefInfoEntry_3d : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    int nbOfKeyFrames = 0;
    int nbOfPoints = 0;
};

// What is known of one tracked reference (an image target, a map or an object), found by its
// name. Trackers fill an entry once, when they first meet their reference.
//
// Serialized: "idString", "refInfo_2d", "refInfo_3d" (composites). The mesh and the edge lines
// are not. Reading takes each key present and removes it; a part that is not a composite stays
// as it was.
class InternalStats::RefInfoEntry : public Serializable {
public:
    RefInfoEntry() = default;
    explicit RefInfoEntry(std::string name) : idString(std::move(name)) {}

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // The object target's mesh; not owned (its edge model owns it), null when there is none.
    Mesh* mesh = nullptr;
    // The object target's edge lines: start x, y, z, end x, y, z each.
    std::vector<std::vector<float>> lineSegments;
    std::string idString;
    RefInfoEntry_2d refInfo_2d;
    RefInfoEntry_3d refInfo_3d;
};

}  // namespace keldra
