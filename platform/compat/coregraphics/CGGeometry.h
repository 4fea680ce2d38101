/*
 * Plain geometry values. The getters read a rectangle of negative size from its far edge, while
 * the equality tests compare raw fields.
 */
#pragma once

// Points, sizes and rectangles in points, as plain values.

#include <limits>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

// Zero in every field, from the members' defaults.
constexpr CGPoint CGPointZero{};
constexpr CGSize CGSizeZero{};
constexpr CGRect CGRectZero{};
// The rectangle without bounds: from half the lowest CGFloat, the largest CGFloat wide and high.
constexpr CGRect CGRectInfinite{
    {-std::numeric_limits<CGFloat>::max() / 2, -std::numeric_limits<CGFloat>::max() / 2},
    {std::numeric_limits<CGFloat>::max(), std::numeric_limits<CGFloat>::max()}};

constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) {
    return CGPoint{x, y};
}

constexpr CGSize CGSizeMake(CGFloat width, CGFloat height) {
    return CGSize{width, height};
}

constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{CGPoint{x, y}, CGSize{width, height}};
}

// Rectangles of negative size count from their far edge, as CoreGraphics reads them.
constexpr CGFloat CGRectGetWidth(const CGRect& rect) {
    return rect.size.width < 0 ? -rect.size.width : rect.size.width;
}

constexpr CGFloat CGRectGetHeight(const CGRect& rect) {
    return rect.size.height < 0 ? -rect.size.height : rect.size.height;
}

// Only the sign of the size picks the edge; the origin field itself is never rewritten.
constexpr CGFloat CGRectGetMinX(const CGRect& rect) {
    return rect.size.width < 0 ? rect.origin.x + rect.size.width : rect.origin.x;
}

constexpr CGFloat CGRectGetMinY(const CGRect& rect) {
    return rect.size.height < 0 ? rect.origin.y + rect.size.height : rect.origin.y;
}

// Example: origin x 10 and width -4 give MinX 6 and width 4, so MaxX is 10, the stored origin.
constexpr CGFloat CGRectGetMaxX(const CGRect& rect) {
    return CGRectGetMinX(rect) + CGRectGetWidth(rect);
}

constexpr CGFloat CGRectGetMaxY(const CGRect& rect) {
    return CGRectGetMinY(rect) + CGRectGetHeight(rect);
}

constexpr bool CGPointEqualToPoint(const CGPoint& a, const CGPoint& b) {
    return a.x == b.x && a.y == b.y;
}

constexpr bool CGSizeEqualToSize(const CGSize& a, const CGSize& b) {
    return a.width == b.width && a.height == b.height;
}

// Fields are compared as stored, so a rectangle of negative size is not equal to its normalized
// form, though both give the same edges.
constexpr bool CGRectEqualToRect(const CGRect& a, const CGRect& b) {
    return CGPointEqualToPoint(a.origin, b.origin) && CGSizeEqualToSize(a.size, b.size);
}
