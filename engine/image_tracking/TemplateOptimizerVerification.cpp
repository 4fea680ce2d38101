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
using template_pixels::cellIndex;
using template_pixels::cellRect;
using template_pixels::fillRect;
using template_pixels::forEachValidPixel;
using template_pixels::hasLevel;
using template_pixels::hasSize;
using template_pixels::kAutomaticLevels;
using template_pixels::kOptimizeFrameLevel;
using template_pixels::nearestLevel;
using template_pixels::PixelRect;
using template_pixels::RunningMoments;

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

TemplateOptimizer::Agreement TemplateOptimizer::agreementAt(const KeyFrame& keyFrame, const TooN::SE3<float>& at,
                                                            float targetArea, int templateLevel) {
    const int chosen =
        templateLevel == -1 ? nearestLevel(templateImage, 0.25 * targetArea, kAutomaticLevels) : templateLevel;
    const Image<unsigned char>* frame = frameImageOf(keyFrame, kOptimizeFrameLevel);
    if (frame == nullptr || !hasLevel(templateImage, chosen)) {
        return Agreement();
    }
    const std::size_t level = static_cast<std::size_t>(chosen);
    const Image<unsigned char>& templ = templateImage.imagePyramid.levels[level];
    const Image<unsigned char>& mask = templateImage.maskPyramid.levels[level];
    const int width = templ.width;
    const int height = templ.height;
    if (std::max(width, height) < kCellSize) {
        return Agreement();
    }
    setUpCamera(frame->width, frame->height, keyFrame->cameraModel);
    // Its own warp: a size other than the run's would otherwise be allocated anew every frame.
    if (!hasSize(_agreementWarped, width, height)) {
        _agreementWarped.resize(width, height, nullptr, 0, FrameColorSpace::Grey);
    }
    std::fill_n(_agreementWarped.data, areaOf(width, height), kInvalidSample);
    sampleFrame(_agreementWarped, *frame, mask, pixelHomography(_camera, at, planeFromTemplateOf(width, height, _camera)),
                templateImage.sourceWidth, nullptr);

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
