/*
 * Holds the GLSL sources of the edge renderer's three passes, each a raw string whose main only
 * calls its step function. Pass 1 renders the mesh into a colour target that passes 2 and 3 both
 * sample. Pass 2 turns it into an edge picture, which pass 3 samples along with two point
 * textures: each point takes three texels, one per coordinate, as three base-255 digits in RGB
 * with the sign in alpha. Each uniform block must match, member for member, the std140 record the
 * renderer fills for it.
 */
#include "engine/object_tracking/EdgeModelRenderPrograms.h"

namespace keldra {

// linearDepth is the dot product of one row with the model point; the renderer sets that row so
// the value is 0 at the near plane and 1 at the far plane.
const char* const EdgeModelRenderPrograms::vertexStep1 = R"(
layout(std140) uniform Step1Uniforms {
    mat4 modelViewProjection;
    vec4 linearZModelViewProjection;
};
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;
out float linearDepth;
out vec2 meshUv;

void vertexStep1() {
    vec4 p = vec4(position, 1.0);
    gl_Position = deviceClip(modelViewProjection * p);
    linearDepth = dot(linearZModelViewProjection, p);
    meshUv = texCoord;
}

void main() { vertexStep1(); }
)";

// Splits the linear depth into two base-255 digits: z = 0.5 gives 255 z = 127.5, so red 127/255
// and green 0.5, and (255 r + g) / 255 gives z back. Brightness, a weighted RGB sum, is scaled by
// textureScale so it stays below 0.5, and a set mask adds 0.5, lifting blue above it. The pass-1
// clear colour (1, 1, 0) decodes to 256/255, which pass 2 reads as background.
const char* const EdgeModelRenderPrograms::fragmentStep1 = R"(
uniform sampler2D meshTexture;
uniform sampler2D maskTexture;
in float linearDepth;
in vec2 meshUv;
out vec4 color;

const float textureScale = 0.5 - 1.0 / 255.0;

void fragmentStep1() {
    float z = linearDepth;
    float h = floor(255.0 * z);
    float brightness = dot(vec3(0.2990112305, 0.5869750977, 0.1140136719), texture(meshTexture, meshUv).rgb);
    float mask = texture(maskTexture, meshUv).r;
    color = vec4(h / 255.0, 255.0 * z - h, brightness * textureScale + mask * 0.5, 1.0);
}

void main() { fragmentStep1(); }
)";

// Passes 2 and 3 draw a full-screen quad whose corners are already in clip space.
const char* const EdgeModelRenderPrograms::vertexStep2 = R"(
layout(location = 0) in vec3 position;

void vertexStep2() { gl_Position = deviceClip(vec4(position, 1.0)); }

void main() { vertexStep2(); }
)";

// Reads the 5 x 5 pass-1 neighbourhood of each pixel. Background texels (depth code at least 1)
// get value -1 / textureScale, so the silhouette also forms a texture edge; masked texels lose
// their 0.5 and brightness is rescaled to 0..1. gx and gy are weighted differences across columns
// and rows, weighted by row weight 1, 2, 3 towards the centre; with all 21 non-corner texels
// masked the response is zeroed. Separately, the shape test rebuilds camera points from depth,
// takes the normals of 16 cells and measures their change. The output keeps the texture result
// when its flag is set, else the shape result.
const char* const EdgeModelRenderPrograms::fragmentStep2 = R"(
layout(std140) uniform Step2Uniforms {
    vec2 imageSize;
    float gradThreshold;
    vec2 nearFar;
    vec2 xyProjection;
};
uniform sampler2D stage1Texture;
out vec4 color;

const float textureScale = 0.5 - 1.0 / 255.0;

vec4 weights(int k) {
    if (k == 1) return vec4(-0.02038386, -0.03208081, 0.03208081, 0.02038386);
    if (k == 2) return vec4(-0.1000270, -0.1574259, 0.1574259, 0.1000270);
    return vec4(-0.1477037, -0.2324612, 0.2324612, 0.1477037);
}

void fragmentStep2() {
    vec2 frag = gl_FragCoord.xy;
    float d[25];
    float v[25];
    int masked = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            vec4 m = texture(stage1Texture, (frag + vec2(float(j - 2), float(i - 2))) / imageSize);
            float code = (255.0 * m.r + m.g) / 255.0;
            float background = code >= 1.0 ? 1.0 : 0.0;
            float value = m.b - background;
            if (value >= 0.5) value -= 0.5;
            d[i * 5 + j] = code;
            v[i * 5 + j] = value * (1.0 / textureScale);
            bool corner = (i == 0 || i == 4) && (j == 0 || j == 4);
            if (!corner && m.b > 0.5) masked += 1;
        }
    }
    int rowWeight[5] = int[5](1, 2, 3, 2, 1);
    float gx = 0.0;
    float gy = 0.0;
    for (int k = 0; k < 5; ++k) {
        vec4 c = weights(rowWeight[k]);
        gx += dot(c, vec4(v[k * 5 + 0], v[k * 5 + 1], v[k * 5 + 3], v[k * 5 + 4]));
        gy += dot(c, vec4(v[20 + k], v[15 + k], v[5 + k], v[k]));
    }
    float response = length(vec2(gx, gy));
    if (masked == 21) response = 0.0;
    vec3 textureResult = vec3(0.0);
    if (response > gradThreshold) {
        textureResult = vec3(1.0, vec2(gx, gy) / (response + 0.000001) * 0.5 + 0.5);
    }

    vec3 o[25];
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            float z = nearFar.x + (nearFar.y - nearFar.x) * d[i * 5 + j];
            vec2 q = vec2((frag.x + float(j - 2)) * 2.0 / imageSize.x - 1.0,
                          (frag.y + float(2 - i)) * 2.0 / imageSize.y - 1.0);
            o[i * 5 + j] = vec3(q * xyProjection * z, z);
        }
    }
    vec3 n[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            vec3 a = o[(i + 1) * 5 + j] - o[i * 5 + j + 1];
            vec3 b = o[i * 5 + j] - o[(i + 1) * 5 + j + 1];
            n[i * 4 + j] = -normalize(cross(a, b));
        }
    }
    const float c11 = 0.0341456447301977;
    const float c12 = 0.41597911070996;
    const float c21 = 0.00378344528042409;
    const float c22 = 0.0460917992794185;
    float w1[4] = float[4](c11, c12, c12, c11);
    float w2[4] = float[4](c21, c22, c22, c21);
    vec3 dndx = vec3(0.0);
    vec3 dndy = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
        dndx += w1[k] * n[k * 4 + 3] + w2[k] * n[k * 4 + 2] - w2[k] * n[k * 4 + 1] - w1[k] * n[k * 4 + 0];
        dndy += w1[k] * n[k] + w2[k] * n[4 + k] - w2[k] * n[8 + k] - w1[k] * n[12 + k];
    }
    vec2 s = vec2(length(dndx) * sign(dndx.z), length(dndy) * sign(dndy.z));
    float shapeResponse = length(s) * 0.707107;
    vec3 shapeResult = vec3(0.0);
    if (shapeResponse > 0.25) {
        shapeResult = vec3(1.0, s / (shapeResponse + 0.000001) * 0.5 + 0.5);
    }
    color = vec4(textureResult.x > 0.5 ? textureResult : shapeResult, 1.0);
}

void main() { fragmentStep2(); }
)";

// The same clip-space quad as pass 2.
const char* const EdgeModelRenderPrograms::vertexStep3 = R"(
layout(location = 0) in vec3 position;

void vertexStep3() { gl_Position = deviceClip(vec4(position, 1.0)); }

void main() { vertexStep3(); }
)";

const char* const EdgeModelRenderPrograms::fragmentStep3 = R"(
layout(std140) uniform Step3Uniforms {
    mat4 modelViewProjection;
    vec2 stage2GradTextureSize;
    vec2 positionTextureSize;
    float maxPointCoord;
    float depthTolerance;
};
uniform sampler2D stage1Texture;
uniform sampler2D stage2Texture;
uniform sampler2D positionTexture;
uniform sampler2D directionTexture;
out vec4 color;

vec3 decodePoint(sampler2D points, int x, int y, float scale) {
    vec3 p;
    for (int k = 0; k < 3; ++k) {
        vec4 b = texture(points, (vec2(float(3 * x + k), float(y)) + 0.5) / positionTextureSize);
        float value = (b.r + b.g / 255.0 + b.b / 65025.0) * scale;
        p[k] = b.a > 0.5 ? -value : value;
    }
    return p;
}

// The pass-1 and pass-2 pictures are read with v reversed: t has y up.
vec4 picture(sampler2D image, vec2 t) { return texture(image, vec2(t.x, 1.0 - t.y)); }

float depthCode(vec2 t) {
    vec4 m = picture(stage1Texture, t);
    return (255.0 * m.r + m.g) / 255.0;
}

void fragmentStep3() {
    int x = int(gl_FragCoord.x);
    int y = int(gl_FragCoord.y);
    vec3 p = decodePoint(positionTexture, x, y, maxPointCoord);
    vec4 c = modelViewProjection * vec4(p, 1.0);
    vec2 s = c.xy / c.w;
    float depth = c.z;
    vec2 t = vec2((s.x + 1.0) / 2.0, (s.y + 1.0) / 2.0);
    vec2 e = 1.0 / stage2GradTextureSize;
    bool depthMatch = abs(depthCode(t) - depth) < depthTolerance ||
                      abs(depthCode(t + vec2(e.x, 0.0)) - depth) < depthTolerance ||
                      abs(depthCode(t - vec2(e.x, 0.0)) - depth) < depthTolerance ||
                      abs(depthCode(t + vec2(0.0, e.y)) - depth) < depthTolerance ||
                      abs(depthCode(t - vec2(0.0, e.y)) - depth) < depthTolerance;
    color = vec4(0.0);
    if (!depthMatch) return;
    vec3 u3 = decodePoint(directionTexture, x, y, 1.0);
    vec4 c2 = modelViewProjection * vec4(p + u3, 1.0);
    vec2 end = c2.xy / c2.w;
    if (!(length(end - s) > 0.001)) return;
    vec2 u = normalize(end - s);
    vec2 g = vec2(u.y, -u.x);

    vec2 sum = vec2(0.0);
    float along[5] = float[5](0.0, 1.5, -1.5, 4.0, -4.0);
    for (int k = 0; k < 5; ++k) {
        vec4 sample2 = picture(stage2Texture, t + along[k] * u * e);
        if (sample2.r > 0.5) sum += 0.4 * (sample2.gb - 0.5);
    }
    if (!(abs(dot(g, sum)) > 0.9238795325)) return;

    float across[3] = float[3](3.0, 4.42, 5.84);
    int plus = 0;
    int minus = 0;
    for (int k = 0; k < 3; ++k) {
        vec4 a = picture(stage2Texture, t + across[k] * g * e);
        if (a.r > 0.5 && abs(dot(g, (a.gb - 0.5) * 2.0)) > 0.8191520443) plus += 1;
        vec4 b = picture(stage2Texture, t - across[k] * g * e);
        if (b.r > 0.5 && abs(dot(g, (b.gb - 0.5) * 2.0)) > 0.8191520443) minus += 1;
    }
    if (plus >= 1 && minus >= 1) return;
    color = vec4(1.0);
}

void main() { fragmentStep3(); }
)";

}  // namespace keldra
