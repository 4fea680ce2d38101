#pragma once

#include "engine/camera/CameraModel.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

class EdgeModel;
class Mesh;
struct MeshRenderingData;

namespace render {
class RenderDevice;
}

// Decides which edges of an edge model a camera pose sees by drawing the model's textured mesh
// off screen and testing each edge tracking point against the picture: a point is visible when
// the render shows, at its projected position and depth, an image edge running its way. Three
// passes: the mesh's depth and texture brightness; image edges from texture changes and from
// changes of the surface orientation; one pixel per point, the point's verdict.
//
// Points travel to the GPU in two RGBA8 textures of 1020 texels a row, three texels (x, y, z) a
// point, 340 points a row; each texel codes one value v against a scale S in base-255 digits of
// |v| / S with the sign in the fourth byte (encodeValue).
//
// Without a usable device (no GPU, a program that does not build, a target that cannot be made)
// every flag is false and status() says why, logged once per renderer; systemReady stays true, so
// the edge model's flow does not change. All calls come from one thread (the tracker's);
// different renderers may run on different threads.
class EdgeModelRenderer {
public:
    struct Config {
        float depthTolerance;  // of the depth match, in units of the linear depth range
        float gradThreshold;   // least texture-gradient response of an image edge
    };

    // The outcome of a set-up: an empty message for success.
    struct Status {
        bool ok = true;
        std::string message;
    };

    using DeviceFactory = std::unique_ptr<render::RenderDevice> (*)();

    static constexpr int kPointTextureWidth = 1020;
    static constexpr int kPointsPerRow = kPointTextureWidth / 3;

    // The factory of renderers made without one (the OpenGL ES device when null); returns the
    // previous one. For tests that watch the edge model's renderer; any thread.
    static DeviceFactory setDefaultDeviceFactory(DeviceFactory factory);

    // Draws on the default factory's devices (one per set-up).
    EdgeModelRenderer();
    // Draws on the devices `factory` makes (one per set-up); a seam for tests.
    explicit EdgeModelRenderer(DeviceFactory factory);
    ~EdgeModelRenderer();
    EdgeModelRenderer(const EdgeModelRenderer&) = delete;
    EdgeModelRenderer& operator=(const EdgeModelRenderer&) = delete;

    // Releases everything and prepares for `model`'s points (in their current order), mesh and
    // texture masks, seen by `camera`. Each texture and each mask is uploaded once, however many
    // sub-meshes draw with it. A failure (no mesh, no device, a program that does not build, with
    // the compiler's text, an incomplete target, more point rows than the largest texture, a
    // texture or mask larger than the largest) is returned, logged once, and leaves a renderer
    // whose flags are all false.
    Status setupRendering(const CameraModel_<float>& camera, const Config& config, const EdgeModel* model);
    Status setupRenderingInternal(const CameraModel_<float>& camera, const Config& config, const EdgeModel* model);
    Status init(const EdgeModel* model);

    // The projection (column-major: element (i, j) at 4 j + i) of the current image size and
    // field of view: the camera looks along +z, depth 0 at `near` and 1 at `far`, image y down.
    std::array<float, 16> setupCamera(float near, float far) const;

    // Queues the three passes for `pose` (camera from model); never waits.
    void render(const TooN::SE3<float>& pose);
    // Waits for the last render and fills `flags`, one per point of the set-up.
    void readVisibleFlags(std::vector<bool>& flags);
    // Releases the GPU objects and the mesh and empties the point data.
    void reset();
    // Always true: without a device the flags are all false instead.
    bool systemReady() const;
    // Why the renderer draws nothing, or the device in use.
    std::string status() const;

    // The point code: |v| / S in three base-255 digits, then 255 when v's sign bit is set.
    static void encodeValue(float value, float scale, unsigned char* texel);
    static float decodeValue(const unsigned char* texel, float scale);
    // Rows of the point textures for `count` points: at least one, and a spare one when
    // 3 count fills its last row exactly.
    static int pointTextureRows(std::size_t count);
    // The scale of the position texture: the larger of the mesh's largest coordinate and the
    // points' largest |component|, 1 below the smallest normal float.
    static float positionScale(float meshMaxCoordValue, const EdgeModel& model);

    const std::vector<unsigned char>& positionData() const { return _positionData; }
    const std::vector<unsigned char>& directionData() const { return _directionData; }
    int pointRows() const { return _pointTextureRows; }
    float maxCoordinate() const { return _maxCoordValue; }
    float depthTolerance() const { return _depthTolerance; }
    float gradThreshold() const { return _gradThreshold; }
    // Near and far of the last render.
    float lastNear() const { return _lastNear; }
    float lastFar() const { return _lastFar; }
    // The three pictures of the last render, waited for: pass 1 and pass 2 (W x H RGBA8) and
    // pass 3 (340 x rows). False when there is no device.
    bool readPictures(std::vector<unsigned char>& pass1, std::vector<unsigned char>& pass2,
                      std::vector<unsigned char>& pass3);

    float cameraFieldOfView = 0.0f;  // horizontal, degrees

private:
    using Handle = std::uint32_t;
    struct Draws;

    Status fail(std::string message);
    void encodePoints(const EdgeModel& model);
    // The texture and the mask sub-meshes of `textureId` draw with, each made once and shared by
    // all such sub-meshes; sizes are checked against the device's before any copy is made. 0,
    // with `why`, when one cannot be made.
    Handle meshTexture(const Mesh& mesh, const MeshRenderingData& data, std::int32_t textureId, std::string& why);
    Handle maskTexture(const EdgeModel& model, std::int32_t textureId, std::string& why);

    DeviceFactory _factory;
    std::int32_t _imageWidth = 0;
    std::int32_t _imageHeight = 0;
    float _depthTolerance = 0.01f;
    float _gradThreshold = 0.05f;
    std::shared_ptr<Mesh> _mesh;
    std::uint64_t _numPoints = 0;
    std::vector<unsigned char> _positionData;
    float _maxCoordValue = 0.0f;
    std::int32_t _pointTextureRows = 0;
    std::vector<unsigned char> _directionData;
    std::vector<unsigned char> _readBackBuffer;
    std::map<std::int32_t, Handle> _textures;
    std::map<std::int32_t, Handle> _vertexBuffers;
    std::map<std::int32_t, Handle> _texCoordBuffers;
    std::map<std::int32_t, Handle> _maskTextures;
    Handle _emptyMask = 0;  // of the textures without a mask
    std::map<std::int32_t, int> _vertexCounts;
    std::array<float, 18> _quad;
    // GPU objects.
    std::unique_ptr<render::RenderDevice> _device;
    std::array<Handle, 3> _programs{};
    Handle _quadBuffer = 0;
    Handle _stage1Color = 0;
    Handle _stage1Depth = 0;
    Handle _stage2Target = 0;
    Handle _positionTexture = 0;
    Handle _directionTexture = 0;
    Handle _stage3Target = 0;
    // Set when everything was made: only then does render draw.
    bool _ready = false;
    bool _warned = false;
    std::string _status;
    float _lastNear = 0.0f;
    float _lastFar = 0.0f;
    std::unique_ptr<Draws> _draws;  // the passes' draw lists, kept so render allocates nothing
};

}  // namespace keldra
