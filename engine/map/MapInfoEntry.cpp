/*
 * Turns a stored map summary into the entry handed to callers, deriving the presence flags and
 * converting the points when the summary says they need it.
 */
#include "engine/map/MapInfoEntry.h"

#include "engine/map/MapContentInfo.h"

namespace keldra {

MapInfoEntry MapInfoEntry::fromContentInfo(const MapContentInfo& summary) {
    MapInfoEntry entry;
    entry.mapName = summary.mapName;
    entry.mapVersion = summary.mapVersion;
    entry.nbOfKeyframes = summary.nbOfKeyframes;
    entry.nbOfPoints = summary.nbOfPoints;
    // Derived from a positive count, so a count of 0 or below reads as no edges.
    entry.hasEdges = summary.nbOfEdges > 0;
    entry.nbOfEdges = summary.nbOfEdges;
    entry.physicalSize = summary.physicalSize;
    entry.hasThumbnail = !summary.thumbnail.empty();
    entry.thumbnail = summary.thumbnail;
    if (summary.useUnifiedCoordSystem) {
        entry.points = summary.points;
    } else {
        entry.points.reserve(summary.points.size());
        for (const TooN::Vector<3, float>& p : summary.points) {
            // For example, a stored (1, 2, 3) becomes (-1, 3, 2).
            entry.points.push_back(TooN::makeVector(-p[0], p[2], p[1]));
        }
    }
    entry.pointNormals = summary.pointNormals;
    return entry;
}

}  // namespace keldra
