#pragma once

// The segment test shared by the corner detectors, decided on bit masks of the ring (bit i is
// set when ring pixel i is brighter, or in the second mask darker, than the centre by more than
// the threshold), and the corner score computed from the ring's differences in one pass. Both
// yield exactly the corner sets and scores of the published decision trees for these masks.

#include <algorithm>
#include <cstdint>

namespace rororiRodorazi::segment_test {

// Whether the 8-bit ring mask holds 5 consecutive set bits, read cyclically.
inline bool hasRun5Of8(std::uint32_t ring) {
    const std::uint32_t twice = ring | (ring << 8);
    std::uint32_t run = twice & (twice >> 1);  // bits i..i+1
    run &= run >> 2;                           // bits i..i+3
    return (run & (twice >> 4)) != 0;          // bits i..i+4
}

// Whether two cyclically neighbouring bits of a 4-bit mask are set. A run of 5 of 8 ring pixels
// always covers two neighbouring ones of the four compass pixels, so a pixel failing this on
// the compass pixels is no corner and the rest of its ring is not read.
inline bool hasNeighbouringPair(unsigned compass) {
    return (compass & ((compass >> 1) | (compass << 3)) & 0xFu) != 0;
}

// The corner score from the ring in one pass. The test at t passes when some `Run` consecutive
// ring pixels all differ from the centre c by more than t in one direction, that is when t is
// below D, the largest over such runs (brighter and darker) of the run's smallest difference.
// The largest t from b to 254 that passes is then D - 1, or b when D - 1 is below b (D is at
// most 255): what a binary search over the thresholds would find, without its repeated tests.
template <int N, int Run>
int searchScore(int b, const unsigned char* p, const int* offsets) {
    static_assert(Run <= N && Run >= 2, "a run is longer than one pixel and fits the ring");
    const int c = *p;
    // Differences, the ring twice over, so that runs through index 0 read straight.
    std::int16_t brighter[2 * N];
    std::int16_t darker[2 * N];
    for (int i = 0; i < N; ++i) {
        const int d = p[offsets[i]] - c;
        brighter[i] = brighter[i + N] = static_cast<std::int16_t>(d);
        darker[i] = darker[i + N] = static_cast<std::int16_t>(-d);
    }
    // Minima over windows of doubling width starting at each index.
    int width = 1;
    for (; 2 * width <= Run; width *= 2) {
        for (int i = 0; i + width < 2 * N; ++i) {
            brighter[i] = std::min(brighter[i], brighter[i + width]);
            darker[i] = std::min(darker[i], darker[i + width]);
        }
    }
    // Two overlapping windows of that width cover a run.
    int strongest = -255;
    for (int i = 0; i < N; ++i) {
        const int up = std::min(brighter[i], brighter[i + Run - width]);
        const int down = std::min(darker[i], darker[i + Run - width]);
        strongest = std::max(strongest, std::max(up, down));
    }
    return std::max(b, strongest - 1);
}

}  // namespace rororiRodorazi::segment_test
