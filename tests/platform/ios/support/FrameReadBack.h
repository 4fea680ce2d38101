#pragma once

// Draws a renderable OpenGL ES camera frame as the camera-frame renderer does (a full-screen quad
// through a program built from the frame's own shader sources, its samplers on units 0, 1, ...),
// into an RGBA framebuffer, and reads the colours back. Needs a current OpenGL ES context.

#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ovrix::test {

using Rgba = std::array<int, 4>;

struct FrameReadBack {
    // Empty when the frame was drawn; else what failed (a shader that did not compile, say).
    std::string error;
    int width = 0;
    int height = 0;
    // Rows in the planes' order (the first row of the image first).
    std::vector<Rgba> pixels;

    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The frame drawn over width x height pixels: texture coordinates (0, 0) to (1, 1) across them.
FrameReadBack drawThroughOwnSources(universal_sdk::OpenGLESRenderableCameraFrame& frame, int width, int height);

// Whether every channel of `actual`'s red, green and blue is within `tolerance` of `expected`'s.
::testing::AssertionResult colourNear(const Rgba& actual, const Rgba& expected, int tolerance = 2);

}  // namespace ovrix::test
