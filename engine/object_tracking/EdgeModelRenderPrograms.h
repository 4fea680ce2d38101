#pragma once

namespace keldra {

// The edge-model renderer's three programs as GLSL ES 3.00 texts (the device adds the version
// line, the precision and deviceClip). Pass 1 draws the textured mesh: (linear depth in two
// base-255 digits, brightness scaled below 0.5 plus 0.5 where the texel is masked, 1). Pass 2
// finds image edges in that picture, from texture changes and from changes of the surface
// orientation: (flag, direction coded as g 0.5 + 0.5, 1). Pass 3 gives each edge tracking point
// one pixel: white when the picture shows its edge at its depth, running its way.
struct EdgeModelRenderPrograms {
    static const char* const vertexStep1;
    static const char* const fragmentStep1;
    static const char* const vertexStep2;
    static const char* const fragmentStep2;
    static const char* const vertexStep3;
    static const char* const fragmentStep3;
};

}  // namespace keldra
