/*
 * Rebuilds on the CPU what the renderer draws for one pose. run derives the model-view-projection
 * matrix and a linear depth row from the renderer's camera setup. drawMesh then rasterises the
 * mesh into pass1, with the depth code split over red and green and brightness plus an ignore-mask
 * half in blue. findEdges turns pass1 into pass2 edge pixels carrying an encoded direction, and
 * testPoints checks each line-model point against both passes to fill flags. These steps share the
 * fields run sets and must go in that order, since each reads the previous buffer; borders only
 * reads mvp and the mesh.
 */
#pragma once

// A CPU reference of the edge-model renderer's three passes, the oracle its GPU results are held
// against: a z-buffer with perspective-correct interpolation of the linear depth and texture
// coordinates, nearest and linear sampling that clamp at the edges, 8-bit targets rounded to
// nearest. Conventions of the render passes: window y = (1 - y_ndc) H / 2 (row 0 at the top),
// texture v = 0 at row 0, clip depth 0 to 1.

#include "engine/foundation/Layer.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeModelRenderer.h"

#include <TooN/se3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace keldra::test {

struct EdgeRenderReference {
    struct Vec4 {
        float x, y, z, w;
    };

    int width = 0;
    int height = 0;
    std::array<float, 16> mvp{};    // column-major
    std::array<float, 4> linear{};  // the linear depth row
    float near = 0.0f;
    float far = 0.0f;
    // Reciprocals of projection entries 0 and 5, set in run; shapeEdge multiplies NDC x and y by
    // them and by view depth to recover view-space x and y.
    float xyProjection[2] = {0.0f, 0.0f};
    // Defaults only; run overwrites both from the config.
    float gradThreshold = 0.05f;
    float depthTolerance = 0.03f;
    std::vector<unsigned char> pass1;  // RGBA rows
    std::vector<unsigned char> pass2;
    // One entry per line-model point, filled by testPoints; it stays false for points that fail
    // the depth, length or direction checks there.
    std::vector<bool> flags;

    // Clamps to [0, 1] and rounds half away from zero: 0.5 gives 127.5, stored as 128.
    static unsigned char unorm(float value) {
        const float clamped = std::min(std::max(value, 0.0f), 1.0f);
        return static_cast<unsigned char>(std::lround(clamped * 255.0f));
    }

    // Column-major multiply of the point (x, y, z, 1).
    Vec4 transform(const float* m, float x, float y, float z) const {
        return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                m[2] * x + m[6] * y + m[10] * z + m[14], m[3] * x + m[7] * y + m[11] * z + m[15]};
    }

    // RGBA of an 8-bit image at (u, v), nearest or bilinear, clamped to the edge.
    static std::array<float, 4> sample(const std::vector<unsigned char>& image, int w, int h, int channels, float u,
                                       float v, bool linearFilter) {
        // Out-of-range coordinates clamp to the nearest edge texel; channels beyond `channels`
        // stay 0, except alpha, which reads 1.
        const auto texel = [&](int x, int y) {
            x = std::min(std::max(x, 0), w - 1);
            y = std::min(std::max(y, 0), h - 1);
            std::array<float, 4> out{0, 0, 0, 1};
            for (int k = 0; k < channels; ++k) {
                out[static_cast<std::size_t>(k)] =
                    static_cast<float>(image[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                              static_cast<std::size_t>(x)) * static_cast<std::size_t>(channels) +
                                             static_cast<std::size_t>(k)]) / 255.0f;
            }
            return out;
        };
        if (!linearFilter) {
            // Nearest picks floor(u w); u = 1 gives w, which the clamp turns into w - 1.
            return texel(static_cast<int>(std::floor(u * static_cast<float>(w))),
                         static_cast<int>(std::floor(v * static_cast<float>(h))));
        }
        // Texel centres sit at half-integers, hence the 0.5 shift. On w = 8, u = 0 gives x = -0.5,
        // x0 = -1 and fx = 0.5, and both taps clamp to texel 0, so the border returns texel 0
        // unblended.
        const float x = u * static_cast<float>(w) - 0.5f;
        const float y = v * static_cast<float>(h) - 0.5f;
        const int x0 = static_cast<int>(std::floor(x));
        const int y0 = static_cast<int>(std::floor(y));
        const float fx = x - static_cast<float>(x0);
        const float fy = y - static_cast<float>(y0);
        const std::array<float, 4> a = texel(x0, y0);
        const std::array<float, 4> b = texel(x0 + 1, y0);
        const std::array<float, 4> c = texel(x0, y0 + 1);
        const std::array<float, 4> d = texel(x0 + 1, y0 + 1);
        std::array<float, 4> out{};
        for (std::size_t k = 0; k < 4; ++k) {
            out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
        }
        return out;
    }

    // Pass 1 over every sub-mesh of `model`'s mesh.
    void drawMesh(const EdgeModel& model) {
        // The background is R = G = 255, B = 0, A = 255, so its depth code decodes to 256/255,
        // just past the far end; findEdges treats codes of 1 and above as background.
        pass1.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        for (std::size_t p = 0; p < pass1.size(); p += 4) {
            pass1[p] = 255;
            pass1[p + 1] = 255;
            pass1[p + 3] = 255;
        }
        // The depth buffer starts at the far clip value 1.
        std::vector<float> depth(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 1.0f);
        const MeshRenderingData data = *model.mesh->getRenderingData();
        for (const SubMeshRenderingData& subMesh : data.subMeshes) {
            // The texture as RGBA, or 8 x 8 of the flat colour; the mask as 0 / 255.
            std::vector<unsigned char> texture;
            int tw = 8;
            int th = 8;
            const auto found = data.textures.find(subMesh.textureId);
            const Layer<unsigned char>* image = found != data.textures.end() ? found->second.diffuseTexImage.get() : nullptr;
            if (image != nullptr && image->width > 0 && image->height > 0) {
                tw = image->width;
                th = image->height;
                for (int y = 0; y < th; ++y) {
                    for (int x = 0; x < tw; ++x) {
                        const unsigned char* in = image->ptr(x, y);
                        const int channels = image->channels;
                        texture.push_back(in[0]);
                        // One- and two-channel images repeat channel 0 into green and blue; alpha
                        // is 255 below four channels.
                        texture.push_back(channels >= 3 ? in[1] : in[0]);
                        texture.push_back(channels >= 3 ? in[2] : in[0]);
                        texture.push_back(channels >= 4 ? in[3] : 255);
                    }
                }
            } else {
                // Without an image the texture is 8 x 8 of the diffuse colour floored to 8 bits; a
                // sub-mesh with no texture entry at all is black.
                TooN::Vector<3, float> colour = TooN::Zeros;
                if (found != data.textures.end()) {
                    colour = found->second.diffuseReflectivity;
                }
                for (int p = 0; p < 64; ++p) {
                    for (int k = 0; k < 3; ++k) {
                        texture.push_back(static_cast<unsigned char>(std::floor(colour[k] * 255.0f)));
                    }
                    texture.push_back(255);
                }
            }
            // Without a usable ignore layer the mask is 8 x 8 of zeros, so no texel is masked.
            std::vector<unsigned char> mask(64, 0);
            int mw = 8;
            int mh = 8;
            const auto ignored = model.texIgnoreMap.find(subMesh.textureId);
            if (ignored != model.texIgnoreMap.end() && ignored->second && ignored->second->width > 0) {
                const Layer<bool>& layer = *ignored->second;
                mw = layer.width;
                mh = layer.height;
                mask.assign(static_cast<std::size_t>(mw) * static_cast<std::size_t>(mh), 0);
                for (int y = 0; y < mh; ++y) {
                    for (int x = 0; x < mw; ++x) {
                        mask[static_cast<std::size_t>(y * mw + x)] = *layer.ptr(x, y) ? 255 : 0;
                    }
                }
            }
            // Vertices are packed xyz and taken three at a time as triangles; vertices past the
            // last full triple are ignored.
            const std::size_t corners = subMesh.vertices.size() / 3;
            for (std::size_t t = 0; t + 2 < corners; t += 3) {
                Vec4 clip[3];
                float lin[3];
                float uv[3][2];
                bool behind = false;
                for (std::size_t k = 0; k < 3; ++k) {
                    const float* v = &subMesh.vertices[3 * (t + k)];
                    clip[k] = transform(mvp.data(), v[0], v[1], v[2]);
                    lin[k] = linear[0] * v[0] + linear[1] * v[1] + linear[2] * v[2] + linear[3];
                    const std::size_t at = 2 * (t + k);
                    uv[k][0] = at + 1 < subMesh.texCoords.size() ? subMesh.texCoords[at] : 0.0f;
                    uv[k][1] = at + 1 < subMesh.texCoords.size() ? subMesh.texCoords[at + 1] : 0.0f;
                    // A vertex with w at or below 0, or NaN, drops the whole triangle; nothing is
                    // clipped against the near plane.
                    behind = behind || !(clip[k].w > 0.0f);
                }
                if (behind) {
                    continue;
                }
                float sx[3], sy[3], sz[3];
                for (int k = 0; k < 3; ++k) {
                    sx[k] = (clip[k].x / clip[k].w + 1.0f) * 0.5f * static_cast<float>(width);
                    sy[k] = (1.0f - clip[k].y / clip[k].w) * 0.5f * static_cast<float>(height);
                    sz[k] = clip[k].z / clip[k].w;
                }
                // This is twice the signed screen area, and degenerate triangles are skipped. The
                // barycentrics below divide by this signed value, so both windings come out
                // non-negative inside and nothing is culled.
                const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
                if (area == 0.0f) {
                    continue;
                }
                // The bounding box is clamped to the image; the ceil can add a column or row whose
                // centres then fail the inside test.
                const int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
                const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
                const int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
                const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
                for (int y = y0; y <= y1; ++y) {
                    for (int x = x0; x <= x1; ++x) {
                        const float px = static_cast<float>(x) + 0.5f;
                        const float py = static_cast<float>(y) + 0.5f;
                        float b[3];
                        for (int k = 0; k < 3; ++k) {
                            const int k1 = (k + 1) % 3;
                            const int k2 = (k + 2) % 3;
                            // b[k] is the edge function of the side opposite vertex k, taken at
                            // the pixel centre and divided by the area, so the three weights sum
                            // to 1. A centre exactly on a shared side gets a zero weight and
                            // passes for both triangles.
                            b[k] = ((sx[k2] - sx[k1]) * (py - sy[k1]) - (px - sx[k1]) * (sy[k2] - sy[k1])) / area;
                        }
                        if (b[0] < 0.0f || b[1] < 0.0f || b[2] < 0.0f) {
                            continue;
                        }
                        const float z = b[0] * sz[0] + b[1] * sz[1] + b[2] * sz[2];
                        const std::size_t pixel = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                                  static_cast<std::size_t>(x);
                        // Fragments with depth outside [0, 1] are dropped; because the test is <=,
                        // a later fragment at equal depth overwrites an earlier one.
                        if (z < 0.0f || z > 1.0f || !(z <= depth[pixel])) {
                            continue;
                        }
                        depth[pixel] = z;
                        // Perspective-correct: weights over w.
                        float pw[3];
                        float sum = 0.0f;
                        for (int k = 0; k < 3; ++k) {
                            pw[k] = b[k] / clip[k].w;
                            sum += pw[k];
                        }
                        float linearDepth = 0.0f;
                        float u = 0.0f;
                        float v = 0.0f;
                        for (int k = 0; k < 3; ++k) {
                            const float weight = pw[k] / sum;
                            linearDepth += weight * lin[k];
                            u += weight * uv[k][0];
                            v += weight * uv[k][1];
                        }
                        // The linear depth is split into the whole part of 255 d in red and the
                        // remainder in green. Example: d = 0.5 gives 127.5, so h = 127, red 127
                        // and green unorm(0.5) = 128, which findEdges decodes as (127 + 128/255) /
                        // 255, about 0.50197.
                        const float h = std::floor(255.0f * linearDepth);
                        const std::array<float, 4> colour = sample(texture, tw, th, 4, u, v, true);
                        const float brightness =
                            0.2990112305f * colour[0] + 0.5869750977f * colour[1] + 0.1140136719f * colour[2];
                        const float masked = sample(mask, mw, mh, 1, u, v, false)[0];
                        unsigned char* out = &pass1[pixel * 4];
                        out[0] = unorm(h / 255.0f);
                        out[1] = unorm(255.0f * linearDepth - h);
                        // Brightness is scaled into [0, 0.5 - 1/255] and the mask adds 0.5, so
                        // blue above 0.5 marks a masked texel: black unmasked stores 0, black
                        // masked stores 128.
                        out[2] = unorm(brightness * (0.5f - 1.0f / 255.0f) + masked * 0.5f);
                        out[3] = 255;
                    }
                }
            }
        }
    }

    struct V3 {
        float x, y, z;
        V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
        V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
        V3 operator*(float s) const { return {x * s, y * s, z * s}; }
        float length() const { return std::sqrt(x * x + y * y + z * z); }
    };

    // The shape result of the surface of depth codes `d` about the fragment (fx, fy).
    void shapeEdge(const float (&d)[5][5], float fx, float fy, float (&result)[3]) const {
        V3 o[5][5];
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                const float z = near + (far - near) * d[i][j];
                const float qx = (fx + static_cast<float>(j - 2)) * 2.0f / static_cast<float>(width) - 1.0f;
                const float qy = (fy + static_cast<float>(2 - i)) * 2.0f / static_cast<float>(height) - 1.0f;
                o[i][j] = {qx * xyProjection[0] * z, qy * xyProjection[1] * z, z};
            }
        }
        V3 n[4][4];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const V3 a = o[i + 1][j] - o[i][j + 1];
                const V3 b = o[i][j] - o[i + 1][j + 1];
                const V3 cross{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
                n[i][j] = cross * (-1.0f / cross.length());
            }
        }
        const float c11 = 0.0341456447301977f, c12 = 0.41597911070996f;
        const float c21 = 0.00378344528042409f, c22 = 0.0460917992794185f;
        const float w1[4] = {c11, c12, c12, c11};
        const float w2[4] = {c21, c22, c22, c21};
        V3 dx{0, 0, 0}, dy{0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            dx = dx + n[k][3] * w1[k] + n[k][2] * w2[k] - n[k][1] * w2[k] - n[k][0] * w1[k];
            dy = dy + n[0][k] * w1[k] + n[1][k] * w2[k] - n[2][k] * w2[k] - n[3][k] * w1[k];
        }
        const auto sign = [](float value) { return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f); };
        const float s0 = dx.length() * sign(dx.z);
        const float s1 = dy.length() * sign(dy.z);
        const float shape = std::sqrt(s0 * s0 + s1 * s1) * 0.707107f;
        if (shape > 0.25f) {
            result[0] = 1.0f;
            result[1] = s0 / (shape + 0.000001f) * 0.5f + 0.5f;
            result[2] = s1 / (shape + 0.000001f) * 0.5f + 0.5f;
        }
    }

    // Each pixel reads a clamped 5 x 5 window of pass1, and blue is unpacked back to brightness.
    // Codes of 1 and above subtract 1, so background reads as -1 before scaling and a silhouette
    // shows as a brightness step. The masked half is removed, and dividing by textureScale
    // restores the 0 to 1 range.
    void findEdges() {
        const float textureScale = 0.5f - 1.0f / 255.0f;
        pass2.assign(pass1.size(), 0);
        const float c[3][4] = {{-0.02038386f, -0.03208081f, 0.03208081f, 0.02038386f},
                               {-0.1000270f, -0.1574259f, 0.1574259f, 0.1000270f},
                               {-0.1477037f, -0.2324612f, 0.2324612f, 0.1477037f}};
        // Row k of the window uses kernel row c[0], c[1], c[2], c[1], c[0]; column 2, and for gy
        // row 2, carry no weight. Row 0 is the top, so gx grows when the image brightens rightward
        // and gy when it brightens upward.
        const int weightOf[5] = {0, 1, 2, 1, 0};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float d[5][5], v[5][5];
                int masked = 0;
                for (int i = 0; i < 5; ++i) {
                    for (int j = 0; j < 5; ++j) {
                        const int sx = std::min(std::max(x + j - 2, 0), width - 1);
                        const int sy = std::min(std::max(y + i - 2, 0), height - 1);
                        const unsigned char* m = &pass1[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) +
                                                         static_cast<std::size_t>(sx)) * 4];
                        const float r = m[0] / 255.0f, g = m[1] / 255.0f, b = m[2] / 255.0f;
                        const float code = (255.0f * r + g) / 255.0f;
                        float value = b - (code >= 1.0f ? 1.0f : 0.0f);
                        if (value >= 0.5f) {
                            value -= 0.5f;
                        }
                        d[i][j] = code;
                        v[i][j] = value * (1.0f / textureScale);
                        const bool corner = (i == 0 || i == 4) && (j == 0 || j == 4);
                        masked += !corner && b > 0.5f ? 1 : 0;
                    }
                }
                // One depth all round: a plane facing the camera, no change of orientation.
                bool flat = true;
                for (int i = 0; i < 25; ++i) {
                    flat = flat && d[i / 5][i % 5] == d[0][0];
                }
                float gx = 0.0f, gy = 0.0f;
                for (int k = 0; k < 5; ++k) {
                    const float* w = c[weightOf[k]];
                    gx += w[0] * v[k][0] + w[1] * v[k][1] + w[2] * v[k][3] + w[3] * v[k][4];
                    gy += w[0] * v[4][k] + w[1] * v[3][k] + w[2] * v[1][k] + w[3] * v[0][k];
                }
                float response = std::sqrt(gx * gx + gy * gy);
                // When all 21 non-corner taps are masked, the texture response is zeroed, so only
                // a shape edge can mark the pixel.
                if (masked == 21) {
                    response = 0.0f;
                }
                float result[3] = {0, 0, 0};
                // A texture edge takes precedence, with its direction stored in green and blue as
                // 0.5 plus 0.5 times the unit gradient. Shape edges are sought only below the
                // threshold and where the depth varies.
                if (response > gradThreshold) {
                    result[0] = 1.0f;
                    result[1] = gx / (response + 0.000001f) * 0.5f + 0.5f;
                    result[2] = gy / (response + 0.000001f) * 0.5f + 0.5f;
                } else if (!flat) {
                    shapeEdge(d, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, result);
                }
                unsigned char* out = &pass2[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                             static_cast<std::size_t>(x)) * 4];
                out[0] = unorm(result[0]);
                out[1] = unorm(result[1]);
                out[2] = unorm(result[2]);
                out[3] = 255;
            }
        }
    }

    // Texture coordinates here have ty growing upward; v = 1 - ty maps them to rows counted from
    // the top, sampled nearest.
    std::array<float, 4> picture(const std::vector<unsigned char>& image, float tx, float ty) const {
        return sample(image, width, height, 4, tx, 1.0f - ty, false);
    }

    // Works on a copy of mvp whose third row is the linear depth row. c.z is then the point's
    // linear depth on the same 0 to 1 scale as the pass1 depth code, while x, y and w still
    // project as in pass 1.
    void testPoints(const EdgeModelRenderer& renderer, std::size_t count) {
        flags.assign(count, false);
        std::array<float, 16> m = mvp;
        for (int j = 0; j < 4; ++j) {
            m[static_cast<std::size_t>(4 * j + 2)] = linear[static_cast<std::size_t>(j)];
        }
        const float tolerance = depthTolerance / 1.1f;
        const float ex = 1.0f / static_cast<float>(width);
        const float ey = 1.0f / static_cast<float>(height);
        for (std::size_t i = 0; i < count; ++i) {
            float p[3], u3[3];
            for (std::size_t k = 0; k < 3; ++k) {
                // Each point has three coordinates of four bytes each. Positions are decoded with
                // the renderer's maxCoordinate, directions with 1.
                p[k] = EdgeModelRenderer::decodeValue(&renderer.positionData()[(3 * i + k) * 4], renderer.maxCoordinate());
                u3[k] = EdgeModelRenderer::decodeValue(&renderer.directionData()[(3 * i + k) * 4], 1.0f);
            }
            const Vec4 c = transform(m.data(), p[0], p[1], p[2]);
            const float sx = c.x / c.w, sy = c.y / c.w;
            const float tx = (sx + 1.0f) / 2.0f, ty = (sy + 1.0f) / 2.0f;
            const auto code = [&](float ox, float oy) {
                const std::array<float, 4> m1 = picture(pass1, tx + ox, ty + oy);
                return (255.0f * m1[0] + m1[1]) / 255.0f;
            };
            // A point counts as visible when the depth code at its projected spot, or one pixel
            // left, right, up or down, is within tolerance of the point's own linear depth.
            const bool match = std::fabs(code(0, 0) - c.z) < tolerance || std::fabs(code(ex, 0) - c.z) < tolerance ||
                               std::fabs(code(-ex, 0) - c.z) < tolerance || std::fabs(code(0, ey) - c.z) < tolerance ||
                               std::fabs(code(0, -ey) - c.z) < tolerance;
            if (!match) {
                continue;
            }
            // The line direction is projected by stepping one unit along it; a screen length of
            // 0.001 or less, or NaN, leaves the flag false.
            const Vec4 c2 = transform(m.data(), p[0] + u3[0], p[1] + u3[1], p[2] + u3[2]);
            const float dx = c2.x / c2.w - sx, dy = c2.y / c2.w - sy;
            const float length = std::sqrt(dx * dx + dy * dy);
            if (!(length > 0.001f)) {
                continue;
            }
            const float ux = dx / length, uy = dy / length;
            // (gx, gy) is the screen normal of the projected line; offsets are scaled per axis by
            // ex and ey, one pixel per unit.
            const float gx = uy, gy = -ux;
            float sumX = 0.0f, sumY = 0.0f;
            // Five samples along the line at 0, ±1.5 and ±4 pixels. Each edge sample adds 0.4
            // times its encoded direction offset, which for a unit direction is 0.2 times that
            // direction. With unit directions four samples give at most 0.8, below the 0.9238795
            // bar, so all five must be edges nearly parallel to the normal.
            for (const float a : {0.0f, 1.5f, -1.5f, 4.0f, -4.0f}) {
                const std::array<float, 4> s = picture(pass2, tx + a * ux * ex, ty + a * uy * ey);
                if (s[0] > 0.5f) {
                    sumX += 0.4f * (s[1] - 0.5f);
                    sumY += 0.4f * (s[2] - 0.5f);
                }
            }
            if (!(std::fabs(gx * sumX + gy * sumY) > 0.9238795325f)) {
                continue;
            }
            // Probes at 3, 4.42 and 5.84 pixels on each side along the normal and counts edge
            // pixels whose decoded direction lies close to the normal. The flag is set unless both
            // sides have at least one such pixel.
            int plus = 0, minus = 0;
            for (const float k : {3.0f, 4.42f, 5.84f}) {
                for (const float side : {1.0f, -1.0f}) {
                    const std::array<float, 4> s = picture(pass2, tx + side * k * gx * ex, ty + side * k * gy * ey);
                    if (s[0] > 0.5f && std::fabs(gx * (s[1] - 0.5f) * 2.0f + gy * (s[2] - 0.5f) * 2.0f) > 0.8191520443f) {
                        (side > 0 ? plus : minus) += 1;
                    }
                }
            }
            flags[i] = !(plus >= 1 && minus >= 1);
        }
    }

    // Pixels within `radius` of a projected triangle side of `model`'s mesh: there the
    // rasterisers' rules and rounding may differ.
    std::vector<bool> borders(const EdgeModel& model, float radius) const {
        // Reads triangles nine floats at a time, as drawMesh does; each side marks every pixel
        // whose centre lies within radius of the segment.
        std::vector<bool> near(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
        const MeshRenderingData data = *model.mesh->getRenderingData();
        for (const SubMeshRenderingData& subMesh : data.subMeshes) {
            for (std::size_t t = 0; t + 8 < subMesh.vertices.size(); t += 9) {
                float sx[3], sy[3];
                for (std::size_t k = 0; k < 3; ++k) {
                    const Vec4 c = transform(mvp.data(), subMesh.vertices[t + 3 * k], subMesh.vertices[t + 3 * k + 1],
                                             subMesh.vertices[t + 3 * k + 2]);
                    sx[k] = (c.x / c.w + 1.0f) * 0.5f * static_cast<float>(width);
                    sy[k] = (1.0f - c.y / c.w) * 0.5f * static_cast<float>(height);
                }
                for (int k = 0; k < 3; ++k) {
                    const float ax = sx[k], ay = sy[k], bx = sx[(k + 1) % 3], by = sy[(k + 1) % 3];
                    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(ax, bx) - radius)));
                    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(ax, bx) + radius)));
                    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - radius)));
                    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(ay, by) + radius)));
                    const float lx = bx - ax, ly = by - ay;
                    const float length2 = lx * lx + ly * ly;
                    for (int y = y0; y <= y1; ++y) {
                        for (int x = x0; x <= x1; ++x) {
                            const float px = static_cast<float>(x) + 0.5f - ax, py = static_cast<float>(y) + 0.5f - ay;
                            // Clamping the projection to [0, 1] measures distance to the nearest
                            // point of the segment, and a zero-length side uses its start point.
                            // Example: side (0, 0) to (10, 0) with pixel centre (12.5, 0.5) clamps
                            // along to 1, giving offset (2.5, 0.5) and squared distance 6.5,
                            // outside radius 2.
                            const float along = length2 > 0.0f ? std::min(std::max((px * lx + py * ly) / length2, 0.0f), 1.0f) : 0.0f;
                            const float dx = px - along * lx, dy = py - along * ly;
                            if (dx * dx + dy * dy <= radius * radius) {
                                near[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = true;
                            }
                        }
                    }
                }
            }
        }
        return near;
    }

    // All three passes for the renderer's last render of `pose`.
    void run(const EdgeModel& model, const EdgeModelRenderer& renderer, const TooN::SE3<float>& pose,
             const EdgeModelRenderer::Config& config, int imageWidth, int imageHeight) {
        width = imageWidth;
        height = imageHeight;
        // near and far come from the renderer's last render, so the depth code and its decoding
        // use the same range.
        near = renderer.lastNear();
        far = renderer.lastFar();
        gradThreshold = config.gradThreshold;
        depthTolerance = config.depthTolerance;
        const std::array<float, 16> projection = renderer.setupCamera(near, far);
        xyProjection[0] = 1.0f / projection[0];
        xyProjection[1] = 1.0f / projection[5];
        const TooN::Matrix<3, 3, float> r = pose.get_rotation().get_matrix();
        const TooN::Vector<3, float> t = pose.get_translation();
        // mv is the pose as a column-major 4 x 4, with rotation columns first and the translation
        // in entries 12 to 14; mvp is projection times mv, also column-major.
        float mv[16] = {};
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                mv[4 * j + i] = r(i, j);
            }
            mv[12 + j] = t[j];
        }
        mv[15] = 1.0f;
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    sum += projection[static_cast<std::size_t>(4 * k + i)] * mv[4 * j + k];
                }
                mvp[static_cast<std::size_t>(4 * j + i)] = sum;
            }
        }
        const float range = far - near;
        // This is view-space depth (the pose's third row applied to a model point), mapped so that
        // near gives 0 and far gives 1. Example: near 1, far 3 and a point at depth 2 give 0.5.
        linear = {r(2, 0) / range, r(2, 1) / range, r(2, 2) / range, (t[2] - near) / range};
        drawMesh(model);
        findEdges();
        // One flag per line-model point; the renderer's position and direction data are read for
        // that many points.
        testPoints(renderer, model.lineModel.size());
    }
};

}  // namespace keldra::test
