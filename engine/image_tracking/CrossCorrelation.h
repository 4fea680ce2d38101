#pragma once

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

namespace keldra {

// Zero-mean normalised cross-correlation (NCC) of 8-bit image data, the patch search of the
// trackers. Intensities are summed as exact integers (64-bit, so any template or sample count
// is safe); means are integer quotients. Images are a pointer to a pixel and a row stride in
// bytes; templates and masks are packed size x size bytes, row by row. A mask byte of exactly 1
// marks a valid template pixel; with the mask switch on and no mask, every pixel is valid.
//
// Scores are mapped from [-1, 1] to [0, 1] by (ncc + 1) / 2: 0.5 is no correlation. A search
// that finds nothing returns (NaN, NaN) ("not found"); callers test for NaN.
//
// Sub-pixel refinement fits a Gaussian through the scores of the best position and its two
// neighbours on each axis, each score quantised to whole multiples of 0.00001 (truncated):
// offset = (ln s- - ln s+) / (2 ln s- + 2 ln s+ - 4 ln s0). Refinement needs both neighbours of
// the best position to lie inside the searched range; a best position on the range's edge is
// returned as it is, and an offset that is not a number (a flat peak) makes the result not
// found.
//
// Nothing is allocated; the 8 x 8 patch correlation runs on the vector unit.

// One sample of a sparse template: its intensity and its image pixel at shift 0.
struct CorrelationSample {
    std::uint8_t intensity = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The correlation of the template with the size x size image patch whose top-left pixel is
// (x, y):  sum (T - templateMean) (P - patchMean) / sqrt(sum (P - patchMean)^2)  over the valid
// pixels, patchMean being the integer mean of the patch's valid pixels. 0 for a flat patch, no
// valid pixel, or a size below 1. Divided by the template's own norm this is the NCC.
float xcssn(int x, int y, const unsigned char* templ, const unsigned char* image, int stride, int size,
            int templateMean, bool useMask, const unsigned char* mask);

// Searches the size x size template over every placement inside a searchWidth x searchHeight
// area (its top-left pixel `area`) and returns the best placement of the template's top-left
// corner relative to the area, refined to sub-pixel precision; the first best one wins, x
// outer, y inner.
//
// Not found, with `score` untouched: a size below 1, fewer than 4 valid template pixels, or a
// flat or all-zero template. Otherwise `score` (unless null) receives the best score (0 when
// the area is smaller than the template, as no placement is tried); a score below minScore is
// not found. With scoreOnly set a score that passes returns (0, 0) without refinement.
TooN::Vector<2, float> xcorr_cn(const unsigned char* templ, const unsigned char* area, int stride, int searchWidth,
                                int searchHeight, double* score, double minScore, int size, bool useMask,
                                const unsigned char* mask, bool scoreOnly);

// Searches the sparse template over the integer shifts -h ... h - 1 on both axes (h =
// searchSize / 2; sy outer, sx inner) of a width x height image (`image` is its pixel (0, 0))
// and returns the best shift, refined to sub-pixel precision. At each shift only the samples
// that fall inside the image count; the template's norm uses all of them.
//
// Not found, with `score` untouched: fewer than 4 samples or equal intensities. Otherwise
// `score` (unless null) receives the best score (0 when searchSize is below 2 and no shift is
// tried); a score below minScore is not found.
TooN::Vector<2, float> xcorr_cnp(const std::vector<CorrelationSample>& samples, const unsigned char* image, int stride,
                                 int width, int height, double* score, double minScore, int searchSize);

}  // namespace keldra
