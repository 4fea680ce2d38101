#pragma once

#include "engine/recognition/CvPoint.h"

#include <cstddef>
#include <vector>

namespace rororiRodorazi {

// The common part of the accelerated segment-test corner detectors. A pixel of value c passes
// the segment test at threshold t when its ring, read cyclically, holds a run of enough
// consecutive pixels brighter than c + t, or such a run darker than c - t (strict, in int
// arithmetic); how long the run must be and how the ring is laid out is the mask's business.
//
// A detector reads 8-bit grey images of its own width and height whose rows follow each other
// without gaps. Its four lists keep their storage between calls: a list that must grow gets
// room for 512 entries the first time and doubles afterwards, so a detector run over frames of
// one size stops allocating after the first few.
//
// Not thread-safe: one thread at a time per detector.
class AstDetector {
public:
    virtual ~AstDetector();

    // Every corner of the candidate region at the current threshold, in raster order. The
    // region leaves get_borderWidth() pixels on each side, so the ring stays inside the image.
    virtual const std::vector<CvPoint>& detect(const unsigned char* image) = 0;
    // Distance from the candidate to its farthest ring pixel: the border detect leaves out.
    virtual int get_borderWidth() const = 0;
    // Scores the corners of the last detect and returns those no 4-connected neighbour
    // dominates, in raster order.
    virtual const std::vector<CvPoint>& nms(const unsigned char* image);
    // Recomputes the ring offsets from the current width.
    virtual void init_pattern() = 0;
    // The largest t between the threshold and 254 at which `pixel` passes the segment test, or
    // the threshold when it does not pass there. `pixel` lies inside an image of the
    // detector's width, at least get_borderWidth() pixels from every edge.
    virtual int cornerScore(const unsigned char* pixel) const = 0;

    // Sets entry i of the score list to cornerScore of corner i of the last detect.
    virtual void score(const unsigned char* image);

    // The owner may change the threshold between calls.
    void set_threshold(int threshold) { b = threshold; }
    // Serves images of another size from now on; the lists keep their storage.
    void set_imageSize(int width, int height);

    // The corners of the last detect and their scores from the last score or nms.
    const std::vector<CvPoint>& corners() const { return cornerList; }
    const std::vector<int>& scores() const { return scoreList; }

protected:
    // Stores the three values; the derived class then computes its ring offsets.
    AstDetector(int width, int height, int threshold);
    AstDetector(const AstDetector&) = default;
    AstDetector& operator=(const AstDetector&) = default;

    // Fills the suppressed-corner list from the corner list and the score list made for it by
    // score(): each corner is linked to a stronger 4-connected neighbour (ties go to the one
    // visited later) and only corners that nothing dominates are kept.
    void nonMaximumSuppression();

    // Appends a corner to the corner list, growing it by the detector's rule.
    void addCorner(int x, int y) {
        if (cornerList.size() == cornerList.capacity()) {
            reserveFor(cornerList, cornerList.size() + 1);
        }
        cornerList.push_back(CvPoint{x, y});
    }

    // Room for `needed` entries: 512 (or more) the first time, then at least twice the old room.
    template <typename T>
    static void reserveFor(std::vector<T>& list, std::size_t needed) {
        if (needed <= list.capacity()) {
            return;
        }
        const std::size_t grown = list.capacity() == 0 ? std::size_t{512} : 2 * list.capacity();
        list.reserve(grown > needed ? grown : needed);
    }

    std::vector<CvPoint> cornerList;
    std::vector<CvPoint> suppressedList;
    std::vector<int> scoreList;
    std::vector<int> nmsFlags;
    // Sizes and offsets are ints: three rows of a wide image overflow 16 bits.
    int width = 0;  // also the row stride of the images read
    int height = 0;
    int b = 0;  // threshold

private:
    // The corner that dominates corner k in the end: follows the links until a maximum.
    int rootOf(int k) const;
};

}  // namespace rororiRodorazi
