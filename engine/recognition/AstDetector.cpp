#include "engine/recognition/AstDetector.h"

namespace rororiRodorazi {

AstDetector::AstDetector(int width, int height, int threshold) : width(width), height(height), b(threshold) {}

AstDetector::~AstDetector() = default;

void AstDetector::set_imageSize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    init_pattern();
}

const std::vector<CvPoint>& AstDetector::nms(const unsigned char* image) {
    score(image);
    nonMaximumSuppression();
    return suppressedList;
}

void AstDetector::score(const unsigned char* image) {
    const std::size_t count = cornerList.size();
    reserveFor(scoreList, count);
    scoreList.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const CvPoint& corner = cornerList[i];
        scoreList[i] = cornerScore(image + static_cast<std::ptrdiff_t>(corner.y) * width + corner.x);
    }
}

int AstDetector::rootOf(int k) const {
    while (nmsFlags[k] != -1) {
        k = nmsFlags[k];
    }
    return k;
}

void AstDetector::nonMaximumSuppression() {
    const int count = static_cast<int>(cornerList.size());
    reserveFor(nmsFlags, static_cast<std::size_t>(count));
    // -1 marks a current maximum; any other value is the index of a corner dominating this one.
    nmsFlags.assign(static_cast<std::size_t>(count), -1);
    suppressedList.clear();

    // The row above the current one and the index at which its scan stands, and the current
    // row with the index of its first corner. Corners come in raster order, so the corner
    // directly above corner k is found by moving the scan index right along the row above.
    int lastRow = 0;
    int lastRowIndex = 0;
    int currentRow = 0;
    int currentRowStart = 0;
    for (int k = 0; k < count; ++k) {
        const CvPoint& corner = cornerList[k];
        if (corner.y > lastRow + 1) {
            lastRow = currentRow;
            lastRowIndex = currentRowStart;
        }
        if (corner.y != currentRow) {
            currentRow = corner.y;
            currentRowStart = k;
        }

        // The neighbour above.
        if (corner.y == lastRow + 1) {
            while (cornerList[lastRowIndex].x < corner.x && cornerList[lastRowIndex].y == lastRow) {
                ++lastRowIndex;
            }
            if (cornerList[lastRowIndex].x == corner.x && lastRowIndex != k) {
                const int r = rootOf(lastRowIndex);
                if (scoreList[k] < scoreList[r]) {
                    nmsFlags[k] = r;
                } else {
                    nmsFlags[r] = k;
                }
            }
        }

        // The neighbour to the left, whose group may already have met corner k's through the
        // neighbour above.
        if (k > 0 && cornerList[k - 1].y == corner.y && cornerList[k - 1].x + 1 == corner.x) {
            const int m = nmsFlags[k];
            const int r = rootOf(k - 1);
            if (m == -1) {
                if (r != k) {
                    if (scoreList[k] < scoreList[r]) {
                        nmsFlags[k] = r;
                    } else {
                        nmsFlags[r] = k;
                    }
                }
            } else if (r != m) {
                if (scoreList[m] < scoreList[r]) {
                    nmsFlags[m] = r;
                    nmsFlags[k] = r;
                } else {
                    nmsFlags[r] = m;
                    nmsFlags[k] = m;
                }
            }
        }
    }

    for (int k = 0; k < count; ++k) {
        if (nmsFlags[k] == -1) {
            if (suppressedList.size() == suppressedList.capacity()) {
                reserveFor(suppressedList, suppressedList.size() + 1);
            }
            suppressedList.push_back(cornerList[k]);
        }
    }
}

}  // namespace rororiRodorazi
