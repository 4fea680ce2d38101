#pragma once

// Origins, sizes and regions of texture copies and replacements.

struct MTLOrigin {
    unsigned long x = 0;
    unsigned long y = 0;
    unsigned long z = 0;
};

struct MTLSize {
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long depth = 0;
};

struct MTLRegion {
    MTLOrigin origin;
    MTLSize size;
};

inline MTLOrigin MTLOriginMake(unsigned long x, unsigned long y, unsigned long z) { return MTLOrigin{x, y, z}; }
inline MTLSize MTLSizeMake(unsigned long width, unsigned long height, unsigned long depth) {
    return MTLSize{width, height, depth};
}
// A region of one slice: depth 1.
inline MTLRegion MTLRegionMake2D(unsigned long x, unsigned long y, unsigned long width, unsigned long height) {
    return MTLRegion{MTLOrigin{x, y, 0}, MTLSize{width, height, 1}};
}
