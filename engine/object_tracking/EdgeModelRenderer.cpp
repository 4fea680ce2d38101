/*
 * Decides, for each edge tracking point of an edge model, whether its edge counts as visible in a
 * rendered view of the model's mesh. setupRendering resets, encodes point positions and directions
 * into texel arrays, then builds the device, programs, targets, textures and one draw per
 * sub-mesh. render(pose) derives near and far planes, fills the three uniform records in _draws
 * that every draw points at, and submits all three passes; readVisibleFlags then reads one pixel
 * per point. After any setup failure, which goes through fail, render does nothing and every point
 * reads as hidden until the next successful setupRendering.
 */
#include "engine/object_tracking/EdgeModelRenderer.h"

#include "common/logging/Logger.h"
#include "engine/foundation/Layer.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeModelRenderPrograms.h"
#include "engine/render/GlesRenderDevice.h"
#include "engine/render/RenderDevice.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace keldra {

using render::RenderDevice;

namespace {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

// Side of the one-colour textures made for sub-meshes without an image and for the shared empty
// mask.
constexpr int kFlatTextureSide = 8;

// The uniform records of the passes, in std140 layout.
struct Step1Uniforms {
    float modelViewProjection[16];
    // Row mapping a model point to (z - near) / (far - near) in camera space, filled by render; it
    // follows the mat4 at offset 64.
    float linearZModelViewProjection[4];
};
struct Step2Uniforms {
    float imageSize[2];
    float gradThreshold;
    // std140 aligns a vec2 to 8 bytes, so after gradThreshold at offset 8 this filler moves
    // nearFar to 16.
    float pad0;
    float nearFar[2];
    float xyProjection[2];
};
struct Step3Uniforms {
    float modelViewProjection[16];
    float stage2GradTextureSize[2];
    float positionTextureSize[2];
    float maxPointCoord;
    float depthTolerance;
    // Rounds the block up to a multiple of 16 bytes, 96 in all: the matrix takes 64, the two vec2
    // 16, the two floats 8.
    float pad[2];
};
// The sizes the std140 blocks in the shaders take; a change of member order or type that breaks
// the match stops the build.
static_assert(sizeof(Step1Uniforms) == 80, "pass-1 uniforms");
static_assert(sizeof(Step2Uniforms) == 32, "pass-2 uniforms");
static_assert(sizeof(Step3Uniforms) == 96, "pass-3 uniforms");

// A NaN or infinity in any component makes the point unusable for encoding.
bool finite3(const TooN::Vector<3, float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The diffuse image as RGBA rows; grey and RGB images get their channels spread and an opaque
// alpha, so any stored image yields width x 4 bytes a row.
std::vector<unsigned char> rgbaPixels(const Layer<unsigned char>& image) {
    const int channels = std::max(image.channels, 1);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = image.ptr(0, y);
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* in = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
            unsigned char* out = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                          static_cast<std::size_t>(x)) * 4];
            // A two-channel image takes only its first channel, as grey; a channel count of 0 is
            // read as 1 through the clamp above.
            if (channels >= 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = channels >= 4 ? in[3] : 255;
            } else {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            }
        }
    }
    return pixels;
}

// Why `what`, of width x height texels, cannot go to a device whose largest side is `largest`;
// empty when it can.
std::string tooLarge(const std::string& what, int width, int height, int largest) {
    if (width <= largest && height <= largest) {
        return std::string();
    }
    return what + " of " + std::to_string(width) + " x " + std::to_string(height) +
           " texels is larger than the device's " + std::to_string(largest);
}

// The factory used when none is given, neither to the constructor nor as the default.
std::unique_ptr<RenderDevice> openGlesDevice() {
    return render::GlesRenderDevice::open();
}

// Read by the default constructor; setDefaultDeviceFactory swaps it atomically and returns the
// previous one, nullptr meaning openGlesDevice.
std::atomic<EdgeModelRenderer::DeviceFactory> defaultFactory{nullptr};

}  // namespace

// The draw records hold pointers to uniforms1..3, so this struct lives on the heap behind _draws
// and keeps one address; render rewrites the uniforms in place and the draws see the new values.
struct EdgeModelRenderer::Draws {
    std::vector<RenderDevice::Draw> step1;
    RenderDevice::Draw step2;
    RenderDevice::Draw step3;
    Step1Uniforms uniforms1{};
    Step2Uniforms uniforms2{};
    Step3Uniforms uniforms3{};
    std::vector<bool> finite;  // per point: every coordinate of its position and direction is finite
};

EdgeModelRenderer::DeviceFactory EdgeModelRenderer::setDefaultDeviceFactory(DeviceFactory factory) {
    return defaultFactory.exchange(factory);
}

EdgeModelRenderer::EdgeModelRenderer() : EdgeModelRenderer(defaultFactory.load()) {}

// The quad is two triangles, (-1,-1)(-1,1)(1,1) and (-1,-1)(1,1)(1,-1), covering the clip square;
// passes 2 and 3 draw it as 6 vertices.
EdgeModelRenderer::EdgeModelRenderer(DeviceFactory factory)
    : _factory(factory != nullptr ? factory : &openGlesDevice),
      _quad{-1, -1, 0, -1, 1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0},
      _draws(std::make_unique<Draws>()) {}

EdgeModelRenderer::~EdgeModelRenderer() = default;

// Writes |value| / scale as three base-255 digits into RGB and the sign into alpha, 255 for
// negative values, -0 included. For value 0.5 and scale 1: a = 127.5 gives 127, the rest 0.5 times
// 255 = 127.5 gives 127 again, and once more, which decodeValue reads back as about 0.5. A first
// digit above 255 is clamped, so magnitudes beyond scale do not round-trip.
void EdgeModelRenderer::encodeValue(float value, float scale, unsigned char* texel) {
    float a = std::fabs(value) / scale * 255.0f;
    for (int k = 0; k < 3; ++k) {
        const float digit = std::floor(a);
        texel[k] = static_cast<unsigned char>(std::min(std::max(digit, 0.0f), 255.0f));
        a = (a - digit) * 255.0f;
    }
    texel[3] = std::signbit(value) ? 255 : 0;
}

// Inverse of encodeValue, and the same sum that fragmentStep3's decodePoint forms from normalized
// channels; only an alpha of exactly 255 means negative.
float EdgeModelRenderer::decodeValue(const unsigned char* texel, float scale) {
    const float value = (static_cast<float>(texel[0]) / 255.0f + static_cast<float>(texel[1]) / (255.0f * 255.0f) +
                         static_cast<float>(texel[2]) / (255.0f * 255.0f * 255.0f)) *
                        scale;
    return texel[3] == 255 ? -value : value;
}

// Rows of kPointTextureWidth texels at 3 texels a point, which works out as texels / width + 1 in
// integer division: 0 points give 1 row, and a texel count of exactly one width gives 2.
int EdgeModelRenderer::pointTextureRows(std::size_t count) {
    const std::size_t texels = 3 * count;
    return static_cast<int>((kPointTextureWidth + texels - texels % kPointTextureWidth) / kPointTextureWidth);
}

// Picks the scale S for position codes: the largest of |mesh maxCoordValue|, when finite, and
// every |coordinate| of points whose position is finite. Mesh value 2 and a point at (-3, 1, 0)
// give 3, so every finite coordinate encodes within [-S, S].
float EdgeModelRenderer::positionScale(float meshMaxCoordValue, const EdgeModel& model) {
    float scale = std::isfinite(meshMaxCoordValue) ? std::fabs(meshMaxCoordValue) : 0.0f;
    for (const std::shared_ptr<EdgeTrackingPoint>& point : model.lineModel) {
        if (!finite3(point->worldPos)) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            scale = std::max(scale, std::fabs(point->worldPos[k]));
        }
    }
    // Below the smallest normal float |v| / S would overflow or lose every digit.
    return scale < std::numeric_limits<float>::min() ? 1.0f : scale;
}

void EdgeModelRenderer::encodePoints(const EdgeModel& model) {
    // Needs _pointTextureRows and _numPoints set first, as setupRendering does; both arrays start
    // zeroed, so unused texels and skipped points decode to 0.
    const std::size_t bytes = static_cast<std::size_t>(_pointTextureRows) * kPointTextureWidth * 4;
    _positionData.assign(bytes, 0);
    _directionData.assign(bytes, 0);
    _draws->finite.assign(_numPoints, false);
    for (std::size_t i = 0; i < _numPoints; ++i) {
        const EdgeTrackingPoint& point = *model.lineModel[i];
        TooN::Vector<3, float> direction = point.worldLineDirection;
        if (!finite3(point.worldPos) || !finite3(direction)) {
            continue;  // its texels stay zero and its flag false
        }
        _draws->finite[i] = true;
        // A longer direction keeps its screen direction when shortened to fit the code.
        const float longest = std::max({std::fabs(direction[0]), std::fabs(direction[1]), std::fabs(direction[2])});
        // Only directions with a component above 1 in size are shrunk, e.g. (2, -4, 1) becomes
        // (0.5, -1, 0.25), since the direction codes use scale 1.
        if (longest > 1.0f) {
            direction /= longest;
        }
        for (int k = 0; k < 3; ++k) {
            // Point i fills texels 3 i to 3 i + 2, one per coordinate, in row-major order.
            encodeValue(point.worldPos[k], _maxCoordValue, &_positionData[(3 * i + static_cast<std::size_t>(k)) * 4]);
            encodeValue(direction[k], 1.0f, &_directionData[(3 * i + static_cast<std::size_t>(k)) * 4]);
        }
    }
}

// Marks the renderer not ready and keeps message for status(); _warned is not cleared by reset, so
// only the first failure in a renderer's life is logged.
EdgeModelRenderer::Status EdgeModelRenderer::fail(std::string message) {
    _ready = false;
    _status = std::move(message);
    if (!_warned) {
        _warned = true;
        Logger::log(LoggerLevelTag::Warning, CategoryTag::Tracking,
                    "edge model renderer: no render, every edge counts as hidden: %s", _status.c_str());
    }
    return Status{false, _status};
}

EdgeModelRenderer::Status EdgeModelRenderer::setupRendering(const CameraModel_<float>& camera, const Config& config,
                                                            const EdgeModel* model) {
    // Releases the previous device and everything made on it before anything is rebuilt.
    reset();
    _numPoints = model != nullptr ? model->lineModel.size() : 0;
    _pointTextureRows = pointTextureRows(_numPoints);
    const std::shared_ptr<Mesh> mesh = model != nullptr ? model->mesh : nullptr;
    // Without a model the scale is 1 and init fails; without a mesh only the points set the scale,
    // though init then fails too.
    _maxCoordValue = model != nullptr ? positionScale(mesh ? mesh->meshScale.maxCoordValue : 0.0f, *model) : 1.0f;
    if (model != nullptr) {
        encodePoints(*model);
    } else {
        _draws->finite.clear();
    }
    return setupRenderingInternal(camera, config, model);
}

EdgeModelRenderer::Status EdgeModelRenderer::setupRenderingInternal(const CameraModel_<float>& camera,
                                                                    const Config& config, const EdgeModel* model) {
    _imageWidth = camera.cameraWidth;
    _imageHeight = camera.cameraHeight;
    cameraFieldOfView = camera.angle;
    _depthTolerance = config.depthTolerance;
    _gradThreshold = config.gradThreshold;
    _mesh = model != nullptr ? model->mesh : nullptr;
    // Sized for the pass-3 read in readVisibleFlags: kPointsPerRow pixels of 4 bytes on each row.
    _readBackBuffer.assign(static_cast<std::size_t>(kPointsPerRow) * static_cast<std::size_t>(_pointTextureRows) * 4,
                           0);
    return init(model);
}

EdgeModelRenderer::Status EdgeModelRenderer::init(const EdgeModel* model) {
    if (model == nullptr || !model->mesh) {
        return fail("the edge model has no mesh");
    }
    // Every object made below is made on this device, so a failure part-way leaves them to the
    // next reset.
    _device = _factory();
    if (!_device || !_device->systemReady()) {
        return fail(_device ? _device->status() : std::string("no render device"));
    }
    _status = _device->status();
    RenderDevice& device = *_device;
    const int largest = device.maxTextureSize();
    // The camera image must be at least 1 x 1, with no side above the device's largest texture,
    // since the pass-1 and pass-2 targets take its size.
    if (_imageWidth < 1 || _imageHeight < 1 || _imageWidth > largest || _imageHeight > largest) {
        return fail("the camera image of " + std::to_string(_imageWidth) + " x " + std::to_string(_imageHeight) +
                    " pixels does not fit a texture");
    }
    if (_pointTextureRows > largest) {
        return fail(std::to_string(_numPoints) + " edge points need " + std::to_string(_pointTextureRows) +
                    " texture rows, more than the device's " + std::to_string(largest));
    }

    const char* const texts[3][2] = {
        {EdgeModelRenderPrograms::vertexStep1, EdgeModelRenderPrograms::fragmentStep1},
        {EdgeModelRenderPrograms::vertexStep2, EdgeModelRenderPrograms::fragmentStep2},
        {EdgeModelRenderPrograms::vertexStep3, EdgeModelRenderPrograms::fragmentStep3}};
    // Each layout names the uniform block and up to four samplers, in the texture-slot order the
    // draws below fill; nullptr marks unused slots.
    RenderDevice::ProgramLayout layouts[3];
    layouts[0].uniformBlock = "Step1Uniforms";
    layouts[0].samplers = {"meshTexture", "maskTexture", nullptr, nullptr};
    layouts[1].uniformBlock = "Step2Uniforms";
    layouts[1].samplers = {"stage1Texture", nullptr, nullptr, nullptr};
    layouts[2].uniformBlock = "Step3Uniforms";
    layouts[2].samplers = {"stage1Texture", "stage2Texture", "positionTexture", "directionTexture"};
    // createProgram returns 0 on failure and fills error; the pass number in the message counts
    // from 1.
    for (int p = 0; p < 3; ++p) {
        std::string error;
        _programs[static_cast<std::size_t>(p)] = device.createProgram(texts[p][0], texts[p][1], layouts[p], error);
        if (_programs[static_cast<std::size_t>(p)] == 0) {
            return fail("the pass-" + std::to_string(p + 1) + " program does not build: " + error);
        }
    }

    using Format = RenderDevice::TextureFormat;
    _quadBuffer = device.createBuffer(_quad.data(), _quad.size());
    _stage1Color = device.createTexture(Format::Rgba8, _imageWidth, _imageHeight, nullptr, 0);
    _stage1Depth = device.createTexture(Format::Depth32F, _imageWidth, _imageHeight, nullptr, 0);
    std::string error;
    if (_quadBuffer == 0 || !device.checkTarget(_stage1Color, _stage1Depth, error)) {
        return fail("the pass-1 target cannot be made: " + error);
    }

    _draws->step1.clear();
    const std::shared_ptr<const MeshRenderingData> data = model->mesh->getRenderingData();
    // One draw per sub-mesh, all sharing uniforms1, so one matrix upload serves the whole mesh; id
    // is the sub-mesh's index and keys the buffer maps.
    for (std::size_t i = 0; i < data->subMeshes.size(); ++i) {
        const SubMeshRenderingData& subMesh = data->subMeshes[i];
        // vertices holds 3 floats a corner; a sub-mesh with fewer than 3 floats is skipped.
        const std::size_t corners = subMesh.vertices.size() / 3;
        if (corners == 0) {
            continue;
        }
        const auto id = static_cast<std::int32_t>(i);
        std::string why;
        const Handle texture = meshTexture(*model->mesh, *data, subMesh.textureId, why);
        // The mask is tried only once the texture exists, so why keeps the first failure's reason.
        const Handle mask = texture != 0 ? maskTexture(*model, subMesh.textureId, why) : 0;
        if (texture == 0 || mask == 0) {
            return fail(why);
        }

        // Every corner gets its two texture coordinates; missing ones read as (0, 0).
        std::vector<float> padded;
        const float* texCoords = subMesh.texCoords.data();
        if (subMesh.texCoords.size() < corners * 2) {
            padded.assign(corners * 2, 0.0f);
            std::copy(subMesh.texCoords.begin(), subMesh.texCoords.end(), padded.begin());
            texCoords = padded.data();
        }
        const Handle vertices = device.createBuffer(subMesh.vertices.data(), corners * 3);
        const Handle coordinates = device.createBuffer(texCoords, corners * 2);
        // Recorded before the check below, so the maps can also hold a pair in which one buffer is
        // handle 0.
        _vertexBuffers[id] = vertices;
        _texCoordBuffers[id] = coordinates;
        _vertexCounts[id] = static_cast<int>(corners);
        if (vertices == 0 || coordinates == 0) {
            return fail("the buffers of sub-mesh " + std::to_string(id) + " cannot be made");
        }
        RenderDevice::Draw draw;
        draw.program = _programs[0];
        draw.vertices[0] = {vertices, 3};
        draw.vertices[1] = {coordinates, 2};
        draw.textures[0] = {texture, RenderDevice::Filter::Linear};
        // Nearest sampling makes a mask texel read exactly 0 or 1, adding 0.5 or nothing to pass
        // 1's blue.
        draw.textures[1] = {mask, RenderDevice::Filter::Nearest};
        draw.uniforms = &_draws->uniforms1;
        draw.uniformBytes = sizeof(Step1Uniforms);
        draw.vertexCount = static_cast<int>(corners);
        _draws->step1.push_back(draw);
    }

    _stage2Target = device.createTexture(Format::Rgba8, _imageWidth, _imageHeight, nullptr, 0);
    if (!device.checkTarget(_stage2Target, 0, error)) {
        return fail("the pass-2 target cannot be made: " + error);
    }
    // Uploads the codes encodePoints wrote, so those must be in place before init; each row is
    // kPointTextureWidth texels of 4 bytes.
    _positionTexture = device.createTexture(Format::Rgba8, kPointTextureWidth, _pointTextureRows,
                                            _positionData.data(), kPointTextureWidth * 4);
    _directionTexture = device.createTexture(Format::Rgba8, kPointTextureWidth, _pointTextureRows,
                                             _directionData.data(), kPointTextureWidth * 4);
    _stage3Target = device.createTexture(Format::Rgba8, kPointTextureWidth, _pointTextureRows, nullptr, 0);
    if (_positionTexture == 0 || _directionTexture == 0 || !device.checkTarget(_stage3Target, 0, error)) {
        return fail("the point textures cannot be made: " + error);
    }

    RenderDevice::Draw& step2 = _draws->step2;
    step2 = RenderDevice::Draw{};
    step2.program = _programs[1];
    step2.vertices[0] = {_quadBuffer, 3};
    // Nearest filtering keeps the depth digits and mask bits of neighbouring texels from blending.
    step2.textures[0] = {_stage1Color, RenderDevice::Filter::Nearest};
    step2.uniforms = &_draws->uniforms2;
    step2.uniformBytes = sizeof(Step2Uniforms);
    step2.vertexCount = 6;
    RenderDevice::Draw& step3 = _draws->step3;
    step3 = RenderDevice::Draw{};
    step3.program = _programs[2];
    step3.vertices[0] = {_quadBuffer, 3};
    step3.textures = {{{_stage1Color, RenderDevice::Filter::Nearest},
                       {_stage2Target, RenderDevice::Filter::Nearest},
                       {_positionTexture, RenderDevice::Filter::Nearest},
                       {_directionTexture, RenderDevice::Filter::Nearest}}};
    step3.uniforms = &_draws->uniforms3;
    step3.uniformBytes = sizeof(Step3Uniforms);
    step3.vertexCount = 6;
    _ready = true;
    return Status{};
}

// Returns the upload cached for drawnId when there is one. Otherwise it uploads the rendering
// data's diffuse image for textureId as RGBA or, without a usable image, an 8 x 8 texture of its
// diffuse reflectivity, black when textureId has no entry. On failure it returns 0 with why set.
EdgeModelRenderer::Handle EdgeModelRenderer::meshTexture(const Mesh& mesh, const MeshRenderingData& data,
                                                          std::int32_t textureId, std::string& why) {
    // A sub-mesh whose texture the mesh lacks draws texture 0 (what its rendering data holds), so
    // every such id shares texture 0's upload.
    const std::int32_t drawnId = mesh.textures.count(textureId) != 0 ? textureId : 0;
    const auto made = _textures.find(drawnId);
    if (made != _textures.end()) {
        return made->second;
    }
    RenderDevice& device = *_device;
    using Format = RenderDevice::TextureFormat;
    const auto textureData = data.textures.find(textureId);
    const Layer<unsigned char>* image =
        textureData != data.textures.end() ? textureData->second.diffuseTexImage.get() : nullptr;
    Handle texture = 0;
    if (image != nullptr && image->width >= 1 && image->height >= 1 && image->data != nullptr) {
        // Checked before the RGBA copy is made: the device would refuse it anyway.
        why = tooLarge("the texture " + std::to_string(drawnId), image->width, image->height, device.maxTextureSize());
        if (!why.empty()) {
            return 0;
        }
        const std::vector<unsigned char> pixels = rgbaPixels(*image);
        texture = device.createTexture(Format::Rgba8, image->width, image->height, pixels.data(),
                                       static_cast<std::size_t>(image->width) * 4);
    } else {
        const TooN::Vector<3, float> colour = textureData != data.textures.end()
                                                  ? textureData->second.diffuseReflectivity
                                                  : TooN::Vector<3, float>(TooN::Zeros);
        unsigned char pixel[4] = {0, 0, 0, 255};
        for (int k = 0; k < 3; ++k) {
            // Each channel is floor(255 c) clamped to 0..255: (0.5, 1.2, -0.1) gives (127, 255,
            // 0), with alpha 255.
            pixel[k] = static_cast<unsigned char>(std::min(std::max(std::floor(colour[k] * 255.0f), 0.0f), 255.0f));
        }
        std::array<unsigned char, kFlatTextureSide * kFlatTextureSide * 4> pixels{};
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
            std::memcpy(&pixels[p], pixel, 4);
        }
        texture = device.createTexture(Format::Rgba8, kFlatTextureSide, kFlatTextureSide, pixels.data(),
                                       kFlatTextureSide * 4);
    }
    if (texture == 0) {
        why = "the texture " + std::to_string(drawnId) + " cannot be made";
        return 0;
    }
    _textures[drawnId] = texture;
    return texture;
}

// Cached per textureId. A layer with data becomes an R8 texture, 255 for set and 0 for clear
// texels, one byte a texel, so the row stride is the width. Any id without a usable layer gets the
// shared _emptyMask, made at most once per setup.
EdgeModelRenderer::Handle EdgeModelRenderer::maskTexture(const EdgeModel& model, std::int32_t textureId,
                                                          std::string& why) {
    const auto made = _maskTextures.find(textureId);
    if (made != _maskTextures.end()) {
        return made->second;
    }
    RenderDevice& device = *_device;
    using Format = RenderDevice::TextureFormat;
    const auto ignored = model.texIgnoreMap.find(textureId);
    const Layer<bool>* layer = ignored != model.texIgnoreMap.end() ? ignored->second.get() : nullptr;
    Handle mask = 0;
    if (layer != nullptr && layer->width >= 1 && layer->height >= 1 && layer->data != nullptr) {
        why = tooLarge("the mask of texture " + std::to_string(textureId), layer->width, layer->height,
                       device.maxTextureSize());
        if (!why.empty()) {
            return 0;
        }
        std::vector<unsigned char> bytes(static_cast<std::size_t>(layer->width) * static_cast<std::size_t>(layer->height));
        for (int y = 0; y < layer->height; ++y) {
            for (int x = 0; x < layer->width; ++x) {
                bytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(layer->width) +
                      static_cast<std::size_t>(x)] = *layer->ptr(x, y) ? 255 : 0;
            }
        }
        mask = device.createTexture(Format::R8, layer->width, layer->height, bytes.data(),
                                    static_cast<std::size_t>(layer->width));
    } else {
        // Every texture without a mask ignores nothing: one texture of zeros serves them all.
        if (_emptyMask == 0) {
            _emptyMask = device.createTexture(Format::R8, kFlatTextureSide, kFlatTextureSide, nullptr, 0);
        }
        mask = _emptyMask;
    }
    if (mask == 0) {
        why = "the mask of texture " + std::to_string(textureId) + " cannot be made";
        return 0;
    }
    _maskTextures[textureId] = mask;
    return mask;
}

// Builds a column-major projection from the horizontal field of view in degrees, with one focal
// length for both axes. For width 640 and 90 degrees, halfAngle is pi/4, focal 320 and p[0] = 1;
// an odd width of 641 gives widthShift = near / 320 and p[8] = -1/641. p[5] is negative, flipping
// y, and p[10], p[14] and p[11] = 1 map camera z from near to far onto depth 0 to 1 after division
// by w = z.
std::array<float, 16> EdgeModelRenderer::setupCamera(float near, float far) const {
    const int halfWidth = _imageWidth / 2;
    const int halfHeight = _imageHeight / 2;
    const double halfAngle = static_cast<double>(cameraFieldOfView) * 3.14159265358979323846 / 360.0;
    const auto focal = static_cast<float>(static_cast<double>(halfWidth) / std::tan(halfAngle));
    const float h = 1.0f / focal;
    // The sums and differences of the frustum's sides from the integer offsets, so that the
    // off-centre term of an odd size does not vanish in the cancellation of right + left.
    const float widthSpan = static_cast<float>(_imageWidth) * h * near;                      // right - left
    const float widthShift = static_cast<float>(_imageWidth - 2 * halfWidth) * h * near;     // right + left
    const float heightSpan = static_cast<float>(_imageHeight) * h * near;                    // top - bottom
    const float heightShift = static_cast<float>(_imageHeight - 2 * halfHeight) * h * near;  // top + bottom
    std::array<float, 16> p{};
    // Element (row i, column j) at 4 j + i.
    p[0] = 2.0f * near / widthSpan;
    p[8] = -widthShift / widthSpan;
    p[5] = -2.0f * near / heightSpan;
    p[9] = -heightShift / heightSpan;
    p[10] = far / (far - near);
    p[14] = -far * near / (far - near);
    p[11] = 1.0f;
    return p;
}

// The planes bracket the bounding sphere at the camera depth z of its centre, 1.05 radii either
// side; near is held at no less than 0.001 radius, and far moves by what near gained, keeping far
// - near = 2.1 radius. For radius 1 at z = 0.5, near rises from -0.55 to 0.001 and far is 1.55 +
// 0.551 = 2.101.
void EdgeModelRenderer::render(const TooN::SE3<float>& pose) {
    if (!_ready || !_mesh) {
        return;
    }
    const TooN::Matrix<3, 3, float> r = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    const float radius = _mesh->meshScale.bSphereRadius;
    const float z = (r * _mesh->meshScale.bSphereCenter + t)[2];
    const float nearCandidate = z - 1.05f * radius;
    const float near = std::max(nearCandidate, 0.001f * radius);
    const float far = z + 1.05f * radius + (near - nearCandidate);
    _lastNear = near;
    _lastFar = far;

    const std::array<float, 16> p = setupCamera(near, far);
    // MVP = P [R t; 0 1], column-major.
    float mv[16] = {};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            mv[4 * j + i] = r(i, j);
        }
        mv[12 + j] = t[j];
    }
    mv[15] = 1.0f;
    float* mvp = _draws->uniforms1.modelViewProjection;
    // mvp = p times mv, both column-major, so element (i, j) sums p(i, k) mv(k, j) over k.
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += p[static_cast<std::size_t>(4 * k + i)] * mv[4 * j + k];
            }
            mvp[4 * j + i] = sum;
        }
    }
    // Row 2 of [R t] less near, over the range: its dot product with (x, y, z, 1) gives (camera z
    // - near) / (far - near), 0 at near and 1 at far, the depth pass 1 codes.
    const float range = far - near;
    float* linear = _draws->uniforms1.linearZModelViewProjection;
    linear[0] = r(2, 0) / range;
    linear[1] = r(2, 1) / range;
    linear[2] = r(2, 2) / range;
    linear[3] = (t[2] - near) / range;

    Step2Uniforms& u2 = _draws->uniforms2;
    u2.imageSize[0] = static_cast<float>(_imageWidth);
    u2.imageSize[1] = static_cast<float>(_imageHeight);
    u2.gradThreshold = _gradThreshold;
    u2.nearFar[0] = near;
    u2.nearFar[1] = far;
    // Reciprocals of the projection's x and y scales, which pass 2 multiplies by clip x, y and
    // depth to bring them back to camera-space offsets; the y one is negative.
    u2.xyProjection[0] = 1.0f / p[0];
    u2.xyProjection[1] = 1.0f / p[5];

    Step3Uniforms& u3 = _draws->uniforms3;
    // Pass 3 uses the same matrix with row 2 (elements 4 j + 2) replaced by the linear row, so its
    // c.z is the same linear depth pass 1 coded.
    std::memcpy(u3.modelViewProjection, mvp, sizeof u3.modelViewProjection);
    for (int j = 0; j < 4; ++j) {
        u3.modelViewProjection[4 * j + 2] = linear[j];
    }
    u3.stage2GradTextureSize[0] = static_cast<float>(_imageWidth);
    u3.stage2GradTextureSize[1] = static_cast<float>(_imageHeight);
    u3.positionTextureSize[0] = static_cast<float>(kPointTextureWidth);
    u3.positionTextureSize[1] = static_cast<float>(_pointTextureRows);
    u3.maxPointCoord = _maxCoordValue;
    // depthTolerance is in units of linear depth, fractions of far - near: with range 2.1, a
    // configured 0.011 becomes 0.01, or 0.021 in camera z.
    u3.depthTolerance = _depthTolerance / 1.1f;

    // The three passes in one submit: one context switch and one upload of their uniforms.
    std::array<RenderDevice::Pass, 3> passes;
    RenderDevice::Pass& pass1 = passes[0];
    pass1.colorTarget = _stage1Color;
    pass1.depthTarget = _stage1Depth;
    // Cleared texels decode to depth code 256/255, which pass 2 counts as background.
    pass1.clearColor = {1.0f, 1.0f, 0.0f, 1.0f};
    pass1.clearDepth = 1.0f;
    pass1.viewport = {0, 0, _imageWidth, _imageHeight};
    pass1.draws = _draws->step1.data();
    pass1.drawCount = _draws->step1.size();

    RenderDevice::Pass& pass2 = passes[1];
    pass2.colorTarget = _stage2Target;
    pass2.clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
    pass2.viewport = {0, 0, _imageWidth, _imageHeight};
    pass2.draws = &_draws->step2;
    pass2.drawCount = 1;

    RenderDevice::Pass& pass3 = passes[2];
    pass3.colorTarget = _stage3Target;
    pass3.clearColor = {1.0f, 0.0f, 0.0f, 1.0f};
    // The viewport is kPointsPerRow pixels wide, one fragment per point, matching the width
    // readVisibleFlags reads back.
    pass3.viewport = {0, 0, kPointsPerRow, _pointTextureRows};
    pass3.draws = &_draws->step3;
    pass3.drawCount = 1;
    // The passes run in order, as pass 2 samples pass 1's colour and pass 3 samples both.
    _device->submit(passes.data(), passes.size());
}

// Every flag starts false, so an unready renderer or a failed read reports every point hidden.
// Byte 4 i is the red of point i's pass-3 pixel; a point with a non-finite position or direction
// stays hidden even if its zero texels, decoding to the origin, drew white.
void EdgeModelRenderer::readVisibleFlags(std::vector<bool>& flags) {
    flags.assign(_numPoints, false);
    if (!_ready) {
        return;
    }
    if (!_device->readRegion(_stage3Target, 0, 0, kPointsPerRow, _pointTextureRows, _readBackBuffer.data())) {
        std::fill(_readBackBuffer.begin(), _readBackBuffer.end(), 0);
        return;
    }
    for (std::size_t i = 0; i < _numPoints; ++i) {
        flags[i] = _readBackBuffer[4 * i] != 0 && _draws->finite[i];
    }
}

// Copies the pass-1 and pass-2 pictures and the whole pass-3 target into buffers sized here.
// Returns false when not ready or when a read fails; reads after a failed one are not attempted,
// so their buffers stay zero.
bool EdgeModelRenderer::readPictures(std::vector<unsigned char>& pass1, std::vector<unsigned char>& pass2,
                                     std::vector<unsigned char>& pass3) {
    if (!_ready) {
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(_imageWidth) * static_cast<std::size_t>(_imageHeight);
    pass1.assign(pixels * 4, 0);
    pass2.assign(pixels * 4, 0);
    pass3.assign(static_cast<std::size_t>(kPointTextureWidth) * static_cast<std::size_t>(_pointTextureRows) * 4, 0);
    return _device->readRegion(_stage1Color, 0, 0, _imageWidth, _imageHeight, pass1.data()) &&
           _device->readRegion(_stage2Target, 0, 0, _imageWidth, _imageHeight, pass2.data()) &&
           _device->readRegion(_stage3Target, 0, 0, kPointTextureWidth, _pointTextureRows, pass3.data());
}

// Zeroes every handle so nothing refers to released objects; the factory, _status, _warned and the
// camera settings survive.
void EdgeModelRenderer::reset() {
    // The device goes with every object it made.
    _device.reset();
    _programs = {};
    _quadBuffer = _stage1Color = _stage1Depth = _stage2Target = 0;
    _positionTexture = _directionTexture = _stage3Target = 0;
    _textures.clear();
    _emptyMask = 0;
    _vertexBuffers.clear();
    _texCoordBuffers.clear();
    _maskTextures.clear();
    _vertexCounts.clear();
    _draws->step1.clear();
    _positionData.clear();
    _directionData.clear();
    _readBackBuffer.clear();
    _mesh.reset();
    _numPoints = 0;
    _ready = false;
}

// Reports true whatever happened; whether rendering works shows in the Status that setupRendering
// returns and in status().
bool EdgeModelRenderer::systemReady() const {
    return true;
}

// The last message: a failure's text, or the device's status after a setup that got a ready
// device.
std::string EdgeModelRenderer::status() const {
    return _status;
}

}  // namespace keldra
