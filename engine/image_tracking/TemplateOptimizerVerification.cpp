// The verification of an aligned pose: the grid of cells, the occluded cells and the
// correlations of the rest, and the judgement of a pose between runs.
#include "engine/image_tracking/TemplateOptimizer.h"

#include "engine/image_tracking/TemplatePixels.h"
#include "engine/map/KeyFrame.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace keldra {

namespace {

using template_pixels::areaOf;
using template_pixels::bilinear;
using template_pixels::cellIndex;
using template_pixels::cellRect;
using template_pixels::fillRect;
using template_pixels::forEachValidPixel;
using template_pixels::hasLevel;
using template_pixels::hasSize;
using template_pixels::inside;
using template_pixels::kAutomaticLevels;
using template_pixels::kOptimizeFrameLevel;
using template_pixels::levelToFrame;
using template_pixels::nearestLevel;
using template_pixels::PixelRect;
using template_pixels::rowOf;
using template_pixels::RunningMoments;
using template_pixels::TemplateToFrame;

// Verification: the fewest valid pixels in unoccluded cells, and their least share of all valid
// pixels; the least share of cell correlations that must be numbers; a deviation at or below
// kMinDeviation leaves the map's fill value.
constexpr int kMinCorrelatedPixels = 50;
constexpr double kMinCorrelatedShare = 0.2;
constexpr double kMinCellCorrelationShare = 0.1;
constexpr double kMinDeviation = 1e-4;
// Occlusion: at most this share of flagged cells clears the map; this share or more fails.
constexpr double kNegligibleOcclusion = 0.07;
constexpr double kExcessiveOcclusion = 0.75;

// The final-pose check. Pixels landing within this many frame pixels of the frame's edges are
// not judged; a cell is in view when this share of its template pixels is judged, and judged
// at all when it has this many template pixels. A cell whose template values deviate by less
// than this many grey levels has no texture to tell by.
constexpr float kBorderBand = 2.0f;
constexpr double kJudgedCellSize = 10.0;
constexpr double kInViewShare = 0.6;
constexpr int kLeastCellPixels = 8;
constexpr float kLeastTexture = 6.0f;
// A cell agrees when its correlation with the frame reaches this; a cell that does not is found
// at a shift when moving its frame places by whole frame pixels, up to this reach, gives this
// correlation, and counts against the pose when that shift is at least this long (frame pixels).
// A cell of smooth shading (a low-texture target is mostly such cells) still correlates with the
// frame well off its place: below kSureAgreement, a cell agrees only when no place that far off
// matches it better by kClearlyBetter. Its correlation peaks broadly, and in camera frames a place
// a little off often matches slightly better by chance: the margin is wide.
constexpr float kCellAgreement = 0.5f;
constexpr float kSureAgreement = 0.9f;
constexpr float kClearlyBetter = 0.35f;
constexpr int kShiftReach = 4;
constexpr float kShiftedAgreement = 0.7f;
constexpr float kMisalignedShift = 2.0f;
// Below this share of the target's cells in view, too little of it shows to confirm a pose.
constexpr float kLeastViewShare = 0.2f;
// An occluder is a block of at least this many cells; the pose holds with at least this many
// agreeing cells, at least this share of the cells in view agreeing, and at most this share of
// the agreeing and counted-against cells counted against it.
constexpr int kLeastOccluderCells = 4;
constexpr int kLeastAgreeingCells = 6;
constexpr double kLeastAgreeingShare = 0.25;
constexpr double kMostMisalignedShare = 0.1;
// A pose that does not hold is refuted when fewer than kLeastAgreeingCells agree, when at least
// kLeastRefutingCells count against it and they are at least kRefutingShare of those agreeing or
// counted against it, or when any cell counts against it while fewer than kFewCellsInView are in
// view (a strip at the frame's edge pins little down).
constexpr int kLeastRefutingCells = 3;
constexpr double kRefutingShare = 0.25;
constexpr int kFewCellsInView = 12;

// The states of the check's cells.
enum CellState : unsigned char {
    kCellUnjudged = 0,    // too few template pixels
    kCellOutOfView = 1,   // too few of them land in the frame
    kCellFlat = 2,        // in view, no texture
    kCellAgrees = 3,
    kCellMisaligned = 4,  // counted against the pose
    kCellCandidate = 5,   // matches at no nearby shift: an occluder if it is part of a block
    kCellOccluded = 6,
};

}  // namespace

bool TemplateOptimizer::verifyWithNCC(const BaseLayer<unsigned char>& frame, const BaseLayer<unsigned char>& templ,
                                      const BaseLayer<unsigned char>& mask, const Matrix3& homography) {
    const int width = hasPixels(templ) ? templ.width : 0;
    const int height = hasPixels(templ) ? templ.height : 0;
    // The verification's own warp excludes nothing as occluded, and finds the maps in place,
    // so it does not normalise globally.
    occlusionMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    imageMeanMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    templateMeanMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    const std::size_t area = areaOf(width, height);
    for (Image<float>* scales : {&imageScaleMap, &templateScaleMap}) {
        scales->resize(width, height, nullptr, 0, FrameColorSpace::Grey);
        if (area > 0) {
            std::memset(static_cast<void*>(scales->data), 1, area * sizeof(float));
        }
    }
    if (!hasSize(_warped, width, height)) {
        _warped.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    // Too few samples leave every cell without valid pixels, and the grid refuses.
    warpOpt(_warped, frame, templ, mask, homography, templateImage.sourceWidth);
    lastAgreement = Agreement();
    if (std::max(width, height) < kCellSize) {
        return false;
    }

    const int g = std::max(width, height) / kCellSize;
    const int cellWidth = width / g;
    const int cellHeight = height / g;
    calculateCellStatistics(_warped, templ, mask, g, cellWidth, cellHeight);
    if (!calculateOcclusionMap(cellHeight, cellWidth, _warped, _cellMeanWarped, _cellMeanTemplate, g, _cellCounts,
                               _cellDeviationWarped, _cellDeviationTemplate, templ, mask, _cellFlags)) {
        return false;
    }

    // The photometric maps of the unoccluded cells.
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            if (_cellFlags[c] != 0) {
                continue;
            }
            const PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
            fillRect(imageMeanMap, cell, _cellMeanWarped[c]);
            fillRect(templateMeanMap, cell, _cellMeanTemplate[c]);
            if (static_cast<double>(_cellDeviationWarped[c]) > kMinDeviation) {
                fillRect(imageScaleMap, cell, 1.0f / _cellDeviationWarped[c]);
            }
            if (static_cast<double>(_cellDeviationTemplate[c]) > kMinDeviation) {
                fillRect(templateScaleMap, cell, 1.0f / _cellDeviationTemplate[c]);
            }
        }
    }
    lastAgreement = correlateUnoccludedCells(_warped, templ, mask, g, cellWidth, cellHeight);
    return lastAgreement.accepted;
}

bool TemplateOptimizer::warpForJudgement(const KeyFrame& keyFrame, const TooN::SE3<float>& at, float targetArea,
                                         int templateLevel, float band, const Image<unsigned char>*& frame,
                                         int& level, Matrix3& homography) {
    level = templateLevel == -1 ? nearestLevel(templateImage, 0.25 * targetArea, kAutomaticLevels) : templateLevel;
    frame = frameImageOf(keyFrame, kOptimizeFrameLevel);
    if (frame == nullptr || !hasLevel(templateImage, level)) {
        return false;
    }
    const std::size_t chosen = static_cast<std::size_t>(level);
    const Image<unsigned char>& templ = templateImage.imagePyramid.levels[chosen];
    const Image<unsigned char>& mask = templateImage.maskPyramid.levels[chosen];
    const int width = templ.width;
    const int height = templ.height;
    if (std::max(width, height) < kCellSize) {
        return false;
    }
    setUpCamera(frame->width, frame->height, keyFrame->cameraModel);
    // Its own warp: a size other than the run's would otherwise be allocated anew every frame.
    if (!hasSize(_agreementWarped, width, height)) {
        _agreementWarped.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    std::fill_n(_agreementWarped.data, areaOf(width, height), kInvalidSample);
    homography = pixelHomography(_camera, at, planeFromTemplateOf(width, height, _camera));
    sampleFrame(_agreementWarped, *frame, mask, homography, templateImage.sourceWidth, nullptr, band);
    return true;
}

TemplateOptimizer::Agreement TemplateOptimizer::agreementAt(const KeyFrame& keyFrame, const TooN::SE3<float>& at,
                                                            float targetArea, int templateLevel) {
    const Image<unsigned char>* frame = nullptr;
    int level = -1;
    Matrix3 homography;
    if (!warpForJudgement(keyFrame, at, targetArea, templateLevel, 0.0f, frame, level, homography)) {
        return Agreement();
    }
    const Image<unsigned char>& templ = templateImage.imagePyramid.levels[static_cast<std::size_t>(level)];
    const Image<unsigned char>& mask = templateImage.maskPyramid.levels[static_cast<std::size_t>(level)];
    const int width = templ.width;
    const int height = templ.height;

    const int g = std::max(width, height) / kCellSize;
    const int cellWidth = width / g;
    const int cellHeight = height / g;
    calculateCellStatistics(_agreementWarped, templ, mask, g, cellWidth, cellHeight);
    if (!flagOccludedCells(cellHeight, cellWidth, _agreementWarped, _cellMeanWarped, _cellMeanTemplate, g, _cellCounts,
                           _cellDeviationWarped, _cellDeviationTemplate, templ, mask, _cellFlags)) {
        return Agreement();
    }
    return correlateUnoccludedCells(_agreementWarped, templ, mask, g, cellWidth, cellHeight);
}

TemplateOptimizer::PoseJudgement TemplateOptimizer::judgePoseAt(const KeyFrame& keyFrame, const TooN::SE3<float>& at,
                                                                float targetArea, int templateLevel) {
    const Image<unsigned char>* frame = nullptr;
    int level = -1;
    Matrix3 homography;
    if (!warpForJudgement(keyFrame, at, targetArea, templateLevel, kBorderBand, frame, level, homography)) {
        return PoseJudgement();
    }
    const Image<unsigned char>& templ = templateImage.imagePyramid.levels[static_cast<std::size_t>(level)];
    const Image<unsigned char>& mask = templateImage.maskPyramid.levels[static_cast<std::size_t>(level)];
    const int width = templ.width;
    const int height = templ.height;

    // Cells of about kJudgedCellSize frame pixels a side, so that each holds enough of the frame
    // to tell a shift; no finer than the verification's grid.
    const double frameArea = 0.25 * static_cast<double>(targetArea);
    const double framePerTemplate = std::sqrt(frameArea / (static_cast<double>(width) * height));
    const int finest = std::max(width, height) / kCellSize;
    const double fitting = std::max(width, height) * framePerTemplate / kJudgedCellSize;
    const int g = std::isfinite(fitting) && fitting >= 1.0 ? std::min(static_cast<int>(fitting), finest) : finest;
    const int cellWidth = width / g;
    const int cellHeight = height / g;
    calculateCellStatistics(_agreementWarped, templ, mask, g, cellWidth, cellHeight);
    judgeCells(_agreementWarped, *frame, templ, mask, homography, g, cellWidth, cellHeight);
    settleOccluderCandidates(g);

    PoseJudgement judgement;
    int cellsOfTarget = 0;
    int cellsInView = 0;
    for (const unsigned char state : _cellStates) {
        cellsOfTarget += state != kCellUnjudged ? 1 : 0;
        cellsInView += state != kCellUnjudged && state != kCellOutOfView ? 1 : 0;
        judgement.agreeing += state == kCellAgrees ? 1 : 0;
        judgement.misaligned += state == kCellMisaligned ? 1 : 0;
        judgement.occluded += state == kCellOccluded ? 1 : 0;
    }
    judgement.inView = judgement.agreeing + judgement.misaligned + judgement.occluded;
    judgement.viewShare = cellsOfTarget > 0 ? static_cast<float>(cellsInView) / static_cast<float>(cellsOfTarget) : 0.0f;
    const bool enoughInView = judgement.viewShare >= kLeastViewShare;
    judgement.holds = enoughInView && judgement.agreeing >= kLeastAgreeingCells &&
                      judgement.agreeing >= kLeastAgreeingShare * judgement.inView &&
                      judgement.misaligned <= kMostMisalignedShare * (judgement.agreeing + judgement.misaligned);
    judgement.refuted = !judgement.holds && (!enoughInView || judgement.agreeing < kLeastAgreeingCells ||
                                             (judgement.misaligned > 0 && judgement.inView < kFewCellsInView) ||
                                             (judgement.misaligned >= kLeastRefutingCells &&
                                              judgement.misaligned >= kRefutingShare * (judgement.agreeing +
                                                                                        judgement.misaligned)));
    return judgement;
}

void TemplateOptimizer::judgeCells(const Image<float>& warped, const BaseLayer<unsigned char>& frame,
                                   const BaseLayer<unsigned char>& templ, const BaseLayer<unsigned char>& mask,
                                   const Matrix3& homography, int g, int cellWidth, int cellHeight) {
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    const BaseLayer<unsigned char>* validMask = hasSize(mask, templ.width, templ.height) ? &mask : nullptr;
    _cellMaskCounts.assign(cells, 0);
    _cellStates.assign(cells, kCellUnjudged);
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            const PixelRect rect = cellRect(i, j, cellWidth, cellHeight);
            int templatePixels = 0;
            for (int y = rect.y0; y < rect.y1; ++y) {
                const unsigned char* maskRow = validMask != nullptr ? rowOf(*validMask, y) : nullptr;
                for (int x = rect.x0; x < rect.x1; ++x) {
                    templatePixels += maskRow == nullptr || maskRow[static_cast<std::ptrdiff_t>(x) * mask.channels] != 0;
                }
            }
            _cellMaskCounts[c] = templatePixels;
            if (templatePixels < kLeastCellPixels) {
                continue;
            }
            if (_cellCounts[c] < kInViewShare * templatePixels) {
                _cellStates[c] = kCellOutOfView;
                continue;
            }
            if (_cellDeviationTemplate[c] < kLeastTexture) {
                _cellStates[c] = kCellFlat;
                continue;
            }
            const float meanW = _cellMeanWarped[c];
            const float meanT = _cellMeanTemplate[c];
            float covariance = 0.0f;
            forEachValidPixel(warped, templ, validMask, rect,
                              [&](float W, float T) { covariance += (W - meanW) * (T - meanT); });
            const float correlation = covariance / (static_cast<float>(_cellCounts[c] - 1) * _cellDeviationWarped[c] *
                                                    _cellDeviationTemplate[c]);
            if (correlation >= kSureAgreement) {
                _cellStates[c] = kCellAgrees;
                continue;
            }
            float best = 0.0f;
            float shift = 0.0f;
            bestShift(frame, templ, validMask, homography, rect.x0, rect.y0, rect.x1, rect.y1, best, shift);
            if (correlation >= kCellAgreement) {
                const bool matchesElsewhere =
                    shift >= kMisalignedShift && best >= kShiftedAgreement && best >= correlation + kClearlyBetter;
                _cellStates[c] = matchesElsewhere ? kCellMisaligned : kCellAgrees;
                continue;
            }
            if (best >= kShiftedAgreement) {
                _cellStates[c] = shift >= kMisalignedShift ? kCellMisaligned : kCellAgrees;
            } else {
                _cellStates[c] = kCellCandidate;
            }
        }
    }
}

void TemplateOptimizer::bestShift(const BaseLayer<unsigned char>& frame, const BaseLayer<unsigned char>& templ,
                                  const BaseLayer<unsigned char>* mask, const Matrix3& homography, int cellX0,
                                  int cellY0, int cellX1, int cellY1, float& correlation, float& shift) {
    const TemplateToFrame toFrame = levelToFrame(homography, templ.width, templ.height, templateImage.sourceWidth);
    _shiftTemplate.clear();
    _shiftPlaces.clear();
    for (int y = cellY0; y < cellY1; ++y) {
        const unsigned char* templateRow = rowOf(templ, y);
        const unsigned char* maskRow = mask != nullptr ? rowOf(*mask, y) : nullptr;
        for (int x = cellX0; x < cellX1; ++x) {
            if (maskRow != nullptr && maskRow[static_cast<std::ptrdiff_t>(x) * mask->channels] == 0) {
                continue;
            }
            const template_pixels::FramePosition p = toFrame.at(x, y);
            if (p.inFront && std::isfinite(p.x) && std::isfinite(p.y)) {
                _shiftTemplate.push_back(static_cast<float>(templateRow[static_cast<std::ptrdiff_t>(x) * templ.channels]));
                _shiftPlaces.push_back({p.x, p.y});
            }
        }
    }
    correlation = -1.0f;
    shift = 0.0f;
    // The correlation at a shift, over every `step`-th place; below -1 when too little of the cell
    // lands in the frame there.
    const auto correlationAt = [&](int dx, int dy, std::size_t step) {
        double sw = 0.0;
        double st = 0.0;
        double sww = 0.0;
        double stt = 0.0;
        double swt = 0.0;
        std::size_t m = 0;
        std::size_t tried = 0;
        for (std::size_t k = 0; k < _shiftPlaces.size(); k += step) {
            ++tried;
            const template_pixels::FramePosition q{_shiftPlaces[k][0] + static_cast<float>(dx),
                                                   _shiftPlaces[k][1] + static_cast<float>(dy), true};
            if (!inside(q, frame.width, frame.height, 0.0f, 1.0f)) {
                continue;
            }
            const double w = bilinear(frame, q.x, q.y);
            const double t = _shiftTemplate[k];
            sw += w;
            st += t;
            sww += w * w;
            stt += t * t;
            swt += w * t;
            ++m;
        }
        // Most of the cell must be compared at the shift, or its correlation means little.
        if (m < 4 || static_cast<double>(m) < kInViewShare * static_cast<double>(tried)) {
            return -2.0f;
        }
        const double count = static_cast<double>(m);
        const double varianceW = sww - sw * sw / count;
        const double varianceT = stt - st * st / count;
        if (!(varianceW > 0.0 && varianceT > 0.0)) {
            return -2.0f;
        }
        return static_cast<float>((swt - sw * st / count) / std::sqrt(varianceW * varianceT));
    };
    // Coarse to fine: every other shift on every other place, then the whole cell at the best of
    // them and its eight neighbours. Of equal correlations the shortest shift is taken.
    int bestX = 0;
    int bestY = 0;
    float coarse = -2.0f;
    for (int dy = -kShiftReach; dy <= kShiftReach; dy += 2) {
        for (int dx = -kShiftReach; dx <= kShiftReach; dx += 2) {
            const float value = correlationAt(dx, dy, 2);
            if (value > coarse || (value == coarse && dx * dx + dy * dy < bestX * bestX + bestY * bestY)) {
                coarse = value;
                bestX = dx;
                bestY = dy;
            }
        }
    }
    const int centreX = bestX;
    const int centreY = bestY;
    for (int dy = centreY - 1; dy <= centreY + 1; ++dy) {
        for (int dx = centreX - 1; dx <= centreX + 1; ++dx) {
            const float value = correlationAt(dx, dy, 1);
            const float length = std::sqrt(static_cast<float>(dx * dx + dy * dy));
            if (value > correlation || (value == correlation && length < shift)) {
                correlation = value;
                shift = length;
            }
        }
    }
}

void TemplateOptimizer::settleOccluderCandidates(int g) {
    const auto state = [&](int i, int j) -> unsigned char& { return _cellStates[cellIndex(i, j, g)]; };
    // A cell at the target's edge, or beside a cell the frame does not show.
    const auto atEdge = [&](int i, int j) {
        if (i == 0 || j == 0 || i == g - 1 || j == g - 1) {
            return true;
        }
        const int neighbours[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
        for (const auto& n : neighbours) {
            const unsigned char s = state(n[0], n[1]);
            if (s == kCellUnjudged || s == kCellOutOfView) {
                return true;
            }
        }
        return false;
    };
    // Blocks are gathered with the candidates' state raised to a marker, then settled.
    constexpr unsigned char kGathering = 7;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            if (state(i, j) != kCellCandidate) {
                continue;
            }
            _blockCells.clear();
            _blockCells.push_back(static_cast<int>(cellIndex(i, j, g)));
            state(i, j) = kGathering;
            bool allAtEdge = true;
            for (std::size_t k = 0; k < _blockCells.size(); ++k) {
                const int ci = _blockCells[k] / g;
                const int cj = _blockCells[k] % g;
                allAtEdge = allAtEdge && atEdge(ci, cj);
                const int neighbours[4][2] = {{ci - 1, cj}, {ci + 1, cj}, {ci, cj - 1}, {ci, cj + 1}};
                for (const auto& n : neighbours) {
                    if (n[0] >= 0 && n[1] >= 0 && n[0] < g && n[1] < g && state(n[0], n[1]) == kCellCandidate) {
                        state(n[0], n[1]) = kGathering;
                        _blockCells.push_back(static_cast<int>(cellIndex(n[0], n[1], g)));
                    }
                }
            }
            const bool occluder = static_cast<int>(_blockCells.size()) >= kLeastOccluderCells && !allAtEdge;
            for (const int c : _blockCells) {
                _cellStates[static_cast<std::size_t>(c)] = occluder ? kCellOccluded : kCellMisaligned;
            }
        }
    }
    // Cells along an occluder's rim show part of it: they disagree because it covers them, and a
    // cell inside it may match the target somewhere by chance. A misaligned cell beside an
    // occluded one is taken for part of the occluder (marked first, so that it spreads one cell).
    constexpr unsigned char kBesideOccluder = 8;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            if (state(i, j) != kCellMisaligned) {
                continue;
            }
            for (int di = -1; di <= 1; ++di) {
                for (int dj = -1; dj <= 1; ++dj) {
                    const int ni = i + di;
                    const int nj = j + dj;
                    if (ni >= 0 && nj >= 0 && ni < g && nj < g && state(ni, nj) == kCellOccluded) {
                        state(i, j) = kBesideOccluder;
                    }
                }
            }
        }
    }
    for (unsigned char& s : _cellStates) {
        if (s == kBesideOccluder) {
            s = kCellOccluded;
        }
    }
}

TemplateOptimizer::Agreement TemplateOptimizer::correlateUnoccludedCells(const Image<float>& warped,
                                                                         const BaseLayer<unsigned char>& templ,
                                                                         const BaseLayer<unsigned char>& mask, int g,
                                                                         int cellWidth, int cellHeight) {
    const BaseLayer<unsigned char>* validMask = hasSize(mask, templ.width, templ.height) ? &mask : nullptr;
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    Agreement agreement;
    const std::size_t flagged = static_cast<std::size_t>(std::count(_cellFlags.begin(), _cellFlags.end(), 1));
    agreement.occludedFraction = static_cast<float>(flagged) / static_cast<float>(cells);
    if (static_cast<double>(flagged) >= kExcessiveOcclusion * static_cast<double>(cells)) {
        return agreement;
    }

    // The correlations of the unoccluded cells and the moments of their valid pixels over the
    // whole template.
    _cellCorrelations.resize(cells);
    std::size_t correlations = 0;
    long long allValid = 0;
    RunningMoments<double> warpedMoments;
    RunningMoments<double> templateMoments;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            allValid += _cellCounts[c];
            if (_cellFlags[c] != 0) {
                continue;
            }
            const float meanW = _cellMeanWarped[c];
            const float meanT = _cellMeanTemplate[c];
            const float deviationW = _cellDeviationWarped[c];
            const float deviationT = _cellDeviationTemplate[c];
            float covariance = 0.0f;
            int count = 0;
            forEachValidPixel(warped, templ, validMask, cellRect(i, j, cellWidth, cellHeight), [&](float W, float T) {
                warpedMoments.add(W);
                templateMoments.add(T);
                covariance += (W - meanW) * (T - meanT);
                ++count;
            });
            if (count >= 2 && deviationW > 0.0f && deviationT > 0.0f) {
                _cellCorrelations[correlations++] = covariance / (deviationW * static_cast<float>(count) * deviationT);
            }
        }
    }

    const int n = warpedMoments.count;
    if (n < kMinCorrelatedPixels || n < kMinCorrelatedShare * static_cast<double>(allValid)) {
        return agreement;
    }
    double covariance = 0.0;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            if (_cellFlags[cellIndex(i, j, g)] == 0) {
                forEachValidPixel(warped, templ, validMask, cellRect(i, j, cellWidth, cellHeight),
                                  [&](float W, float T) {
                                      covariance += (W - warpedMoments.mean) * (T - templateMoments.mean);
                                  });
            }
        }
    }
    agreement.globalNcc = covariance / (templateMoments.deviation() * warpedMoments.deviation() * n);

    double correlationSum = 0.0;
    std::size_t numbers = 0;
    for (std::size_t k = 0; k < correlations; ++k) {
        if (!std::isnan(_cellCorrelations[k])) {
            correlationSum += _cellCorrelations[k];
            ++numbers;
        }
    }
    agreement.meanCellNcc = numbers > 0 ? correlationSum / static_cast<double>(numbers) : std::nan("");
    if (std::isnan(agreement.globalNcc) || std::isnan(agreement.meanCellNcc) ||
        static_cast<double>(numbers) < kMinCellCorrelationShare * static_cast<double>(correlations)) {
        return agreement;
    }
    agreement.correlated = true;
    agreement.accepted = agreement.globalNcc >= config.minGlobalNcc || agreement.meanCellNcc >= config.minCellNcc;
    return agreement;
}

void TemplateOptimizer::calculateCellStatistics(const Image<float>& warp, const BaseLayer<unsigned char>& templ,
                                                const BaseLayer<unsigned char>& mask, int g, int cellWidth,
                                                int cellHeight) {
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    _cellCounts.resize(cells);
    _cellMeanWarped.resize(cells);
    _cellMeanTemplate.resize(cells);
    _cellDeviationWarped.resize(cells);
    _cellDeviationTemplate.resize(cells);
    const BaseLayer<unsigned char>* validMask = hasSize(mask, templ.width, templ.height) ? &mask : nullptr;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            RunningMoments<float> warped;
            RunningMoments<float> values;
            const PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
            forEachValidPixel(warp, templ, validMask, cell, [&](float W, float T) {
                warped.add(W);
                values.add(T);
            });
            const std::size_t c = cellIndex(i, j, g);
            _cellCounts[c] = warped.count;
            _cellMeanWarped[c] = warped.mean;
            _cellMeanTemplate[c] = values.mean;
            // No spread, or too few values to tell, divides by 1.
            const float deviationW = warped.deviation();
            const float deviationT = values.deviation();
            _cellDeviationWarped[c] = deviationW != 0.0f ? deviationW : 1.0f;
            _cellDeviationTemplate[c] = deviationT != 0.0f ? deviationT : 1.0f;
        }
    }
}

bool TemplateOptimizer::flagOccludedCells(int cellHeight, int cellWidth, const Image<float>& warped,
                                          const std::vector<float>& meanWarped,
                                          const std::vector<float>& meanTemplate, int g,
                                          const std::vector<int>& counts,
                                          const std::vector<float>& deviationWarped,
                                          const std::vector<float>& deviationTemplate,
                                          const BaseLayer<unsigned char>& templ,
                                          const BaseLayer<unsigned char>& mask, std::vector<unsigned char>& flags) const {
    const int width = templ.width;
    const int height = templ.height;
    const std::size_t cells = g > 0 ? static_cast<std::size_t>(g) * static_cast<std::size_t>(g) : 0;
    if (g < 1 || cellWidth < 0 || cellHeight < 0 || !hasPixels(templ) || !hasSize(warped, width, height) ||
        static_cast<long long>(g) * cellWidth > width || static_cast<long long>(g) * cellHeight > height ||
        meanWarped.size() < cells || meanTemplate.size() < cells || counts.size() < cells ||
        deviationWarped.size() < cells || deviationTemplate.size() < cells) {
        return false;
    }
    flags.assign(cells, 0);
    const auto flag = [&](int i, int j) -> unsigned char& { return flags[cellIndex(i, j, g)]; };

    // Cells that do not look like the template: the mean absolute difference of the cell's
    // standardised values.
    const BaseLayer<unsigned char>* validMask = hasSize(mask, width, height) ? &mask : nullptr;
    for (int i = 0; i < g; ++i) {
        for (int j = 0; j < g; ++j) {
            const std::size_t c = cellIndex(i, j, g);
            if (counts[c] < 2) {
                flag(i, j) = 1;
                continue;
            }
            float sum = 0.0f;
            const PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
            forEachValidPixel(warped, templ, validMask, cell, [&](float W, float T) {
                const float standardTemplate = (T - meanTemplate[c]) / deviationTemplate[c];
                const float standardWarped = (W - meanWarped[c]) / deviationWarped[c];
                sum += std::abs(standardTemplate - standardWarped);
            });
            if (sum / static_cast<float>(counts[c]) > config.occlusionThreshold) {
                flag(i, j) = 1;
            }
        }
    }

    // A lone flagged interior cell is more likely noise than an occluder.
    for (int i = 1; i + 1 < g; ++i) {
        for (int j = 1; j + 1 < g; ++j) {
            if (flag(i, j) != 0 && flag(i - 1, j) == 0 && flag(i, j - 1) == 0 && flag(i + 1, j) == 0 &&
                flag(i, j + 1) == 0) {
                flag(i, j) = 0;
            }
        }
    }
    // Occluders enter from the edges and have no holes: the outer rows and columns take the
    // flags of their inner neighbours, and an interior cell surrounded by flags is flagged.
    for (int i = 0; i < g; ++i) {
        const bool lastRow = i == g - 1;
        if (i == 0) {
            for (int j = 0; g > 1 && j < g; ++j) {
                flag(0, j) |= flag(1, j);
            }
            continue;
        }
        flag(i, 0) |= lastRow ? flag(i - 1, 0) : flag(i, 1);
        for (int j = 1; j < g; ++j) {
            if (lastRow) {
                flag(i, j) |= flag(i - 1, j);
            } else if (j == g - 1) {
                flag(i, j) |= flag(i, j - 1);
            } else if (flag(i - 1, j) != 0 && flag(i, j - 1) != 0 && flag(i + 1, j) != 0 && flag(i, j + 1) != 0) {
                flag(i, j) = 1;
            }
        }
    }
    return true;
}

bool TemplateOptimizer::calculateOcclusionMap(int cellHeight, int cellWidth, const Image<float>& warped,
                                              const std::vector<float>& meanWarped,
                                              const std::vector<float>& meanTemplate, int g,
                                              const std::vector<int>& counts,
                                              const std::vector<float>& deviationWarped,
                                              const std::vector<float>& deviationTemplate,
                                              const BaseLayer<unsigned char>& templ,
                                              const BaseLayer<unsigned char>& mask, std::vector<unsigned char>& flags) {
    if (!flagOccludedCells(cellHeight, cellWidth, warped, meanWarped, meanTemplate, g, counts, deviationWarped,
                           deviationTemplate, templ, mask, flags)) {
        return false;
    }
    const int width = templ.width;
    const int height = templ.height;
    const std::size_t cells = static_cast<std::size_t>(g) * static_cast<std::size_t>(g);
    const auto flag = [&](int i, int j) { return flags[cellIndex(i, j, g)]; };
    const std::size_t flagged = static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 1));
    occludedFraction = static_cast<float>(flagged) / static_cast<float>(cells);
    if (hasSize(occlusionMap, width, height)) {
        std::fill_n(occlusionMap.data, areaOf(width, height), 0);
    } else {
        occlusionMap.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    if (static_cast<double>(flagged) > kNegligibleOcclusion * static_cast<double>(cells)) {
        for (int i = 0; i < g; ++i) {
            for (int j = 0; j < g; ++j) {
                if (flag(i, j) == 0) {
                    continue;
                }
                // Cells of the last row and column also cover the pixels beyond the grid.
                PixelRect cell = cellRect(i, j, cellWidth, cellHeight);
                if (j == g - 1) {
                    fillRect(occlusionMap, {cell.x0, cell.y0, width, cell.y1}, 1);
                }
                if (i == g - 1) {
                    cell.y1 = height;
                }
                fillRect(occlusionMap, cell, 1);
            }
        }
    }
    return static_cast<double>(flagged) < kExcessiveOcclusion * static_cast<double>(cells);
}

}  // namespace keldra
