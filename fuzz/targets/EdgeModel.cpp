// The edge model of an object target as the object tracker uses it: the input is read through
// the binary stream as an edge-model record, and a taken record is set up for 160 x 120 frames
// and brought up to date for a pose, as the tracker does each frame. With a mesh and neither
// network nor table its renderer draws the mesh on the OpenGL ES device when there is one (the
// device without a GPU otherwise). The mesh's rendering data lists three normal values and two
// texture coordinates for every three position values; the visibility flags are one per point
// when the renderer gives them; the selection holds visible points of the model, no more than
// the selection's limit.
//
// The device and its three compiled programs are made once for the process (compiling them on
// Mesa takes most of a second): each input's renderer draws through a view of that device that
// releases what the input made.
#include "engine/camera/CameraModel.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeModelRenderer.h"
#include "engine/render/GlesRenderDevice.h"
#include "engine/render/RenderDevice.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "fuzz/support/Oracle.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        ovrix::fuzz::oracleFailed("edge model", what);
    }
}

using keldra::render::RenderDevice;

// The process's device, and the programs made on it by their texts.
struct SharedDevice {
    std::unique_ptr<RenderDevice> device = keldra::render::GlesRenderDevice::open();
    std::map<std::pair<std::string, std::string>, RenderDevice::Handle> programs;
};
SharedDevice* shared = nullptr;

// A renderer's device: the shared one, whose programs outlive it and whose other objects go with
// it.
class DeviceView : public RenderDevice {
public:
    ~DeviceView() override {
        for (const Handle handle : _made) {
            shared->device->release(handle);
        }
    }
    bool systemReady() const override { return shared->device->systemReady(); }
    std::string status() const override { return shared->device->status(); }
    int maxTextureSize() const override { return shared->device->maxTextureSize(); }
    Handle createTexture(TextureFormat format, int width, int height, const void* pixels,
                         std::size_t bytesPerRow) override {
        return kept(shared->device->createTexture(format, width, height, pixels, bytesPerRow));
    }
    Handle createBuffer(const float* data, std::size_t count) override {
        return kept(shared->device->createBuffer(data, count));
    }
    Handle createProgram(const char* vertexText, const char* fragmentText, const ProgramLayout& layout,
                         std::string& error) override {
        Handle& program = shared->programs[{vertexText, fragmentText}];
        if (program == 0) {
            program = shared->device->createProgram(vertexText, fragmentText, layout, error);
        }
        return program;
    }
    bool checkTarget(Handle color, Handle depth, std::string& error) override {
        return shared->device->checkTarget(color, depth, error);
    }
    void release(Handle handle) override {
        const auto made = std::find(_made.begin(), _made.end(), handle);
        if (made != _made.end()) {
            _made.erase(made);
            shared->device->release(handle);
        }
    }
    using RenderDevice::submit;
    void submit(const Pass* passes, std::size_t count) override { shared->device->submit(passes, count); }
    void wait() override { shared->device->wait(); }
    bool readRegion(Handle texture, int x, int y, int width, int height, unsigned char* out) override {
        return shared->device->readRegion(texture, x, y, width, height, out);
    }

private:
    Handle kept(Handle handle) {
        if (handle != 0) {
            _made.push_back(handle);
        }
        return handle;
    }

    std::vector<Handle> _made;
};

std::unique_ptr<RenderDevice> deviceView() {
    return std::make_unique<DeviceView>();
}

keldra::CameraModel_<float> frameCamera() {
    keldra::CameraModel_<float> camera;
    camera.setupCameraWithParams(160, 120, {125.0f, 125.0f, 80.0f, 60.0f}, keldra::DistortionMode::None);
    camera.angle = 65.24f;
    return camera;
}

void checkRenderingData(keldra::Mesh& mesh) {
    const std::shared_ptr<const keldra::MeshRenderingData> data = mesh.getRenderingData();
    for (const keldra::SubMeshRenderingData& subMesh : data->subMeshes) {
        check(subMesh.vertices.size() % 3 == 0, "positions of part of a corner");
        check(subMesh.normals.size() == subMesh.vertices.size(), "normals unlike the positions");
        check(subMesh.texCoords.size() * 3 == subMesh.vertices.size() * 2, "texture coordinates unlike the positions");
    }
    check(data->hasData == !data->subMeshes.empty(), "hasData unlike the sub-meshes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    shared = new SharedDevice();
    keldra::EdgeModelRenderer::setDefaultDeviceFactory(&deviceView);
    // The programs, compiled once by a first set-up, and what the driver compiles at the first
    // draw of each pass, by a first render of a triangle.
    keldra::EdgeModel model;
    model.mesh = std::make_shared<keldra::Mesh>();
    keldra::Mesh& mesh = *model.mesh;
    mesh.vertices.resize(3);
    mesh.vertices[1].position = TooN::makeVector(0.1f, 0.0f, 0.0f);
    mesh.vertices[2].position = TooN::makeVector(0.0f, 0.1f, 0.0f);
    mesh.faces.resize(1);
    mesh.faces[0].vertexIndices = {0, 1, 2};
    mesh.faces[0].texCoordIndices = {0, 1, 2};
    mesh.subMeshes.resize(1);
    mesh.subMeshes[0].faceIndices = {0};
    mesh.updateSubMeshRenderingData();
    mesh.computeMeshScale();
    keldra::EdgeModelRenderer renderer;
    renderer.setupRendering(frameCamera(), {0.03f, 0.05f}, &model);
    renderer.render(TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 0.5f)));
    std::vector<bool> flags;
    renderer.readVisibleFlags(flags);
    std::atexit([] {
        keldra::EdgeModelRenderer::setDefaultDeviceFactory(nullptr);
        delete shared;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    keldra::EdgeModel model;
    BinaryInputStream stream(data, size);
    stream >> model;
    if (!stream.good()) {
        return 0;
    }
    if (model.mesh) {
        checkRenderingData(*model.mesh);
    }
    const TooN::SE3<float> pose(TooN::SO3<float>::exp(TooN::makeVector(0.2f, -0.1f, 0.3f)),
                                TooN::makeVector(0.02f, -0.01f, 0.5f));
    model.init(160, 120, frameCamera());
    model.prepareProjectedLineModel(pose);
    model.refreshProjectedLineModel(pose);
    model.selectEdgeTrackingPoints();
    const bool rendered = model.mesh && model.renderer && model.rendererReady && !model.useVisibilityNet &&
                          !model.useVisibilityLut;
    if (rendered) {
        check(model.visibilityFlags.size() == model.lineModel.size(), "not one flag per point");
    }
    check(model.selectedEdgeTrackingPoints.size() <= keldra::EdgeModel::maxSelectedPoints, "too many selected");
    for (const std::shared_ptr<keldra::EdgeTrackingPoint>& selected : model.selectedEdgeTrackingPoints) {
        check(selected && selected->isVisible, "a hidden point selected");
        check(std::find(model.lineModel.begin(), model.lineModel.end(), selected) != model.lineModel.end(),
              "a selected point of no model");
    }
    return 0;
}
