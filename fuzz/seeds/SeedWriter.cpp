// Writes the starting inputs of every fuzz target, made by our own writers where the system
// has one (binary and zip streams, JPEG encoding, the engine's records) and by hand where it
// only reads (JSON, HTTP bodies, camera frames; target collections come from the tests' writer):
//
//   ovrix_fuzz_seeds <directory>
//
// Each target gets <directory>/<Target>/ with a few valid inputs (and, named "over-the-budget-",
// hostile records that only our writers make easily). The fuzz run script starts the fuzzers
// from them, and CI replays them with the regression corpus.
#include "common/core/FreeImageLifetime.h"
#include "common/math/Matrix4.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/forest/RandomForest.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/MapCollection.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeVisibilityLut.h"
#include "engine/object_tracking/EdgeVisibilityNet.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/ZipBinOutputStream.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "fuzz/support/FuzzRecords.h"
#include "sdk/runtime/sdk_object/CalibrationManagerInternal.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"
#include "tests/engine/map/support/CollectionScene.h"
#include "tests/engine/nn/support/StoredNetworks.h"
#include "tests/engine/object_tracking/support/RenderScene.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/engine/support/MeshBuilder.h"

#include <FreeImage.h>
#include <TooN/so3.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using keldra::InternalStats;
using Image8 = keldra::Image<unsigned char>;

class Seeds {
public:
    Seeds(fs::path root, const std::string& target) : _directory(std::move(root) / target) {
        fs::create_directories(_directory);
    }

    void add(const std::string& name, const std::string& bytes) const {
        std::ofstream out(_directory / name, std::ios::binary);
        out << bytes;
    }
    void add(const std::string& name, const std::vector<unsigned char>& bytes) const {
        add(name, std::string(bytes.begin(), bytes.end()));
    }
    const fs::path& directory() const { return _directory; }

private:
    fs::path _directory;
};

std::string binaryOf(const Serializable& record) {
    std::ostringstream out;
    BinaryOutputStream stream(out);
    stream << record;
    return out.str();
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string zipOf(const Serializable& record, const fs::path& scratch) {
    {
        ZipBinOutputStream stream(scratch.string());
        stream << record;
    }
    std::string bytes = readAll(scratch);
    fs::remove(scratch);
    return bytes;
}

InternalStats::PointCloudEvolutionEntry sampleCloud() {
    InternalStats::PointCloudEvolutionEntry cloud;
    cloud.frameSyncIndex = 12;
    InternalStats::KeyFrameStat keyFrame;
    keyFrame.index = 4;
    keyFrame.pose = {1.0, 0.0, 0.0, 0.0, 0.1, 0.2, 0.3};
    keyFrame.histogramLevel = {5, 4};
    cloud.keyFrameStats = {keyFrame, keyFrame};
    cloud.histogramMeasurements = {0, 3, 9, 27};
    cloud.histogramReprojError = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    cloud.numberOfPoints = 40;
    cloud.rmse = 0.8;
    cloud.runtime = 0.02;
    return cloud;
}

InternalStats::RefInfoEntry sampleReference() {
    InternalStats::RefInfoEntry reference("poster");
    reference.lineSegments = {{0, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 1, 0}};
    reference.refInfo_2d.targetWidth = 640;
    reference.refInfo_2d.targetHeight = 480;
    reference.refInfo_2d.points.resize(3);
    reference.refInfo_3d.nbOfKeyFrames = 5;
    return reference;
}

// A picture with a gradient and a few edges, so the codecs have something to code.
Image8 picture(int width, int height, keldra::FrameColorSpace colorSpace) {
    Image8 image(width, height, nullptr, colorSpace);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = image.ptr(x, y);
            for (int c = 0; c < image.channels; ++c) {
                pixel[c] = static_cast<unsigned char>((x * 9 + y * 5 + c * 80 + ((x / 4 + y / 4) % 2) * 60) % 256);
            }
        }
    }
    return image;
}

std::string pngOf(int bitsPerPixel) {
    FIBITMAP* bitmap = FreeImage_Allocate(20, 12, bitsPerPixel);
    for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (unsigned i = 0; i < FreeImage_GetLine(bitmap); ++i) {
            row[i] = static_cast<BYTE>(i * 7 + y * 13);
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, 0);
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    std::string png(reinterpret_cast<const char*>(bytes), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return png;
}

// The edge model of an object target: three points (the first listed twice), a texture mask,
// a one-triangle mesh and no stored scale, so that reading takes the mesh's.
std::shared_ptr<keldra::EdgeModel> edgeModelOfABox() {
    auto model = std::make_shared<keldra::EdgeModel>();
    for (int i = 0; i < 3; ++i) {
        auto point = std::make_shared<keldra::EdgeTrackingPoint>();
        point->worldPos = TooN::makeVector(0.1f * static_cast<float>(i), 0.2f, 0.3f);
        point->worldLineDirection = TooN::makeVector(0.0f, 0.05f, 0.0f);
        point->score = static_cast<float>(i);
        model->lineModel.push_back(point);
    }
    model->lineModel.push_back(model->lineModel.front());
    model->texIgnoreMap[0] = std::make_shared<keldra::Layer<bool>>(4, 2, nullptr, keldra::FrameColorSpace::Grey);
    model->mesh = std::make_shared<keldra::Mesh>(keldra::test::meshOf(
        {keldra::test::v3(0, 0, 0), keldra::test::v3(1, 0, 0), keldra::test::v3(0, 1, 0)}, {{0, 1, 2}}));
    model->mesh->computeMeshScale();
    return model;
}

// An edge model of the twelve edges of a 20 cm cube with `mesh`.
std::shared_ptr<keldra::EdgeModel> edgeModelWith(std::shared_ptr<keldra::Mesh> mesh) {
    auto model = std::make_shared<keldra::EdgeModel>();
    float score = 0.0f;
    for (const auto& edge : keldra::test::cubeEdges(0.1f)) {
        model->lineModel.push_back(keldra::test::renderPoint(edge.first, edge.second, score += 0.1f));
    }
    model->mesh = std::move(mesh);
    return model;
}

// The cube's six faces as sub-meshes: the top and bottom with a picture of 64 x 48 texels whose
// upper half is masked, the sides flat-coloured.
std::shared_ptr<keldra::EdgeModel> texturedCube() {
    const std::vector<std::array<float, 5>> corners = keldra::test::boxCorners(TooN::makeVector(0.1f, 0.1f, 0.1f));
    keldra::test::CornerMesh builder;
    for (std::size_t face = 0; face < 6; ++face) {
        builder.addGroup({corners.begin() + static_cast<std::ptrdiff_t>(6 * face),
                          corners.begin() + static_cast<std::ptrdiff_t>(6 * face + 6)},
                         face >= 4 ? 0 : static_cast<std::int32_t>(face + 1));
    }
    std::shared_ptr<keldra::Mesh> mesh = builder.finish();
    const Image8 image = picture(64, 48, keldra::FrameColorSpace::RGB);
    mesh->textures[0].diffuseTexImage = keldra::Layer<unsigned char>(64, 48, image.data, keldra::FrameColorSpace::RGB);
    for (std::int32_t id = 1; id <= 4; ++id) {
        mesh->textures[id].diffuseReflectivity = TooN::makeVector(0.2f * static_cast<float>(id), 0.5f, 0.3f);
    }
    std::shared_ptr<keldra::EdgeModel> model = edgeModelWith(mesh);
    std::unique_ptr<bool[]> ignored(new bool[64 * 48]());
    std::fill(ignored.get(), ignored.get() + 64 * 24, true);
    model->texIgnoreMap[0] = std::make_shared<keldra::Layer<bool>>(64, 48, ignored.get(), keldra::FrameColorSpace::Grey);
    return model;
}

// A collection of small maps saved by the resource loader; the first one with `edges`.
std::string savedMapCollection(const std::vector<std::string>& names, const fs::path& scratch,
                               std::shared_ptr<keldra::EdgeModel> edges = nullptr) {
    auto collection = std::make_shared<keldra::MapCollection>();
    std::mt19937 random(5);
    for (const std::string& name : names) {
        keldra::test::fillMap((*collection)[collection->expand()], name, 12, random);
    }
    if (edges) {
        (*collection)[0].setEdgeModel(std::move(edges));
    }
    std::shared_ptr<keldra::DatasetBase> dataset = collection;
    keldra::PaviskIrResourceLoader::saveMapCollection(dataset, scratch.string());
    std::string bytes = readAll(scratch);
    fs::remove(scratch);
    return bytes;
}

std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries, const fs::path& scratch) {
    zipFile zip = zipOpen(scratch.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    std::string bytes = readAll(scratch);
    fs::remove(scratch);
    return bytes;
}

// The numbers the camera target takes, in its order, as the bytes that give them: each range
// [low, high] takes four bytes v and yields low + v % (high - low + 1).
class FrameDescription {
public:
    FrameDescription& number(std::int64_t value, std::int64_t low) {
        const auto v = static_cast<std::uint32_t>(value - low);
        _bytes.append(reinterpret_cast<const char*>(&v), sizeof(v));
        return *this;
    }
    FrameDescription& side(int value) {
        _bytes.push_back(static_cast<char>(200));  // not one of the edge choices
        return number(value, 1);
    }
    FrameDescription& fill(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            _bytes.push_back(static_cast<char>((i * 31) % 251));
        }
        return *this;
    }
    const std::string& bytes() const { return _bytes; }

private:
    std::string _bytes;
};

// colour space, frame width and height, JPEG width and height, then per plane its byte count
// and pixel and row strides.
std::string frameOf(int colorSpace, int width, int height, const std::vector<std::vector<int>>& planes) {
    FrameDescription description;
    description.number(colorSpace, 0).number(width, -1).number(height, -1).side(32).side(24);
    description.number(static_cast<std::int64_t>(planes.size()), 0);
    for (const std::vector<int>& plane : planes) {
        description.number(plane[0], 0).number(plane[1], -2).number(plane[2], -2);
    }
    return description.fill(97).bytes();
}

// A camera frame textures input: colour space, frame width and height, per plane its byte count
// and pixel and row strides, then a capture sample (the pixel buffer's size, its planes as
// width, height and bytes per row, how many times it arrives; 40 bytes) when one is given.
std::string textureFrameOf(int colorSpace, int width, int height, const std::vector<std::vector<int>>& planes,
                           const std::vector<int>& capture = {}) {
    FrameDescription description;
    description.number(colorSpace, 0).side(width).side(height);
    description.number(static_cast<std::int64_t>(planes.size()), 0);
    for (const std::vector<int>& plane : planes) {
        description.number(plane[0], 0).number(plane[1], -2).number(plane[2], -2);
    }
    std::string bytes = description.bytes();
    bytes.push_back(capture.empty() ? '\0' : '\1');
    if (!capture.empty()) {
        FrameDescription sample;
        for (std::size_t i = 0; i + 1 < capture.size(); ++i) {
            sample.number(capture[i], 0);
        }
        sample.number(capture.back(), 1);
        std::string sampleBytes = sample.bytes();
        sampleBytes.resize(40, '\0');
        bytes += sampleBytes;
    }
    return bytes + FrameDescription().fill(97).bytes();
}

// A forest of `images` images of `perImage` random descriptors each.
keldra::RandomForest forestOf(keldra::dType type, unsigned trees, int images, int perImage, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<unsigned>> list(static_cast<std::size_t>(images));
    for (std::vector<unsigned>& image : list) {
        image.resize(static_cast<std::size_t>(perImage * type));
        for (unsigned& word : image) {
            word = static_cast<unsigned>(random());
        }
    }
    keldra::RandomForest forest(type, trees, 1000);
    forest.add_images(list, -1);
    return forest;
}

std::string jsonArray(const std::vector<unsigned>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    }
    return text + "]";
}

// The forest block of a collection file: descriptor type, counts, tree words.
std::string forestBlockOf(const keldra::RandomForest& forest) {
    std::string block;
    keldra::test::putI32(block, forest.descriptorType());
    keldra::test::putU32(block, static_cast<std::uint32_t>(forest.descriptorsSplit().size()));
    for (const unsigned count : forest.descriptorsSplit()) {
        keldra::test::putU32(block, count);
    }
    keldra::test::putU32(block, static_cast<std::uint32_t>(forest.forestArray().size()));
    for (const unsigned word : forest.forestArray()) {
        keldra::test::putU32(block, word);
    }
    return block;
}

// A calibration file as the calibration manager writes it, made from a hand-written one.
std::string calibrationFileOf(const std::string& handWritten, const fs::path& scratch) {
    {
        std::ofstream(scratch, std::ios::binary) << handWritten;
    }
    ovrix::universal_sdk::CalibrationManagerInternal manager;
    manager.checkForCalibration(scratch.string());
    manager.exitCalibration();
    std::string written = readAll(scratch);
    fs::remove(scratch);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path scratch = root / "scratch.zip";
    fs::create_directories(root);
    ovrix::common_code::InitializeFreeImageIfNeeded();

    const Seeds binary(root, "BinaryStream");
    binary.add("frame.bin", binaryOf(ovrix::fuzz::sampleFrame(1)));
    binary.add("cloud.bin", binaryOf(sampleCloud()));
    binary.add("reference.bin", binaryOf(sampleReference()));
    binary.add("shared.bin", binaryOf(ovrix::fuzz::SharedRecords::sample()));

    const Seeds zip(root, "ZipMemory");
    zip.add("frame.zip", zipOf(ovrix::fuzz::sampleFrame(2), scratch));
    zip.add("frame-list.zip", zipOf(ovrix::fuzz::FrameList::sample(), scratch));
    zip.add("shared.zip", zipOf(ovrix::fuzz::SharedRecords::sample(), scratch));

    const Seeds json(root, "JsonStream");
    json.add("frame.json",
             R"({"targets3d": [{"idString": "map", "uniqueID": 3, "physHeight": 0.5}], "targets2d": [{}],)"
             R"( "recoStats": [{"matches": [1, 2]}], "timeStamp": [0.5]})");
    json.add("cloud.json",
             R"({"frameSyncIndex": 4, "keyFrameStats": [{"index": 1, "pose": [1, 0, 0, 0, 0, 0, 1]}],)"
             R"( "histogramMeasurements": [1, 2, 3], "planesStats": {}, "rmse": 0.25})");
    json.add("shared.json",
             R"({"first": [1, {"index": 2, "fov": 60}], "again": [1, {}], "list": [[2, {"index": 3}], [0, {}]],)"
             R"( "names": [["alpha", 1], ["beta", 2]], "pair": [1.5, "x"], "rows": [[1, 2], []],)"
             R"( "bytes": "AAEC/w==", "flag": true, "mask": 7})");

    const Seeds images(root, "ImageDecode");
    for (const auto& [name, colorSpace] : {std::pair<const char*, keldra::FrameColorSpace>{"grey.jpg", keldra::FrameColorSpace::Grey},
                                           {"colour.jpg", keldra::FrameColorSpace::RGB}}) {
        std::vector<unsigned char> jpeg;
        Image8::toStream(jpeg, picture(40, 30, colorSpace));
        images.add(name, jpeg);
    }
    images.add("grey.png", pngOf(8));
    images.add("colour.png", pngOf(24));
    images.add("alpha.png", pngOf(32));

    const Seeds layers(root, "LayerRecord");
    layers.add("layers.bin", binaryOf(ovrix::fuzz::StoredLayers::sample()));

    const Seeds bodies(root, "MultipartBody");
    bodies.add("multipart.txt",
               "HTTP/1.1 200 OK\nContent-Type: multipart/mixed; boundary=abc\nDate: Tue, 15 Nov 1994 08:12:31 GMT\n\n"
               "preamble\n--abc\nContent-Type: application/json\nContent-Description: result\n\n"
               "{\"targetInfo\": {\"name\": \"poster\", \"physicalHeight\": 20}}\n--abc\n"
               "Content-Type: application/octet-stream\nContent-Length: 12\n\nAAECAwQFBgcI\n--abc--\n");
    bodies.add("multipart-crlf.txt",
               "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\n"
               "--\"q\"\r\nContent-Type: application/json\r\n\r\n{}\r\n--\"q\"--\r\n");
    bodies.add("json.txt", "HTTP/1.1 404 Not Found\nContent-Type: application/json; charset=utf-8\n\n{\"error\": [1, 2]}");
    bodies.add("text.txt", "HTTP/1.1 200 OK\nContent-Type: text/html\n\n<p>hello</p>");
    bodies.add("binary.txt", "HTTP/1.1 200 OK\nContent-Type: application/octet-stream\n\nAAECAwQF");

    // Replies of the cloud recognition server: four bytes of status (little-endian), a header
    // block, a blank line and the body, as the fuzz target reads them.
    const Seeds cloud(root, "CloudReply");
    const auto reply = [](std::uint32_t status, const std::string& rest) {
        return std::string(reinterpret_cast<const char*>(&status), sizeof status) + rest;
    };
    cloud.add("answer.txt", reply(200, "Content-Type: application/json\n\n"
                                       R"({"targets": [{"name": "poster", "rating": "3", "physicalHeight": 20,)"
                                       R"( "url": "https://reco.example.com/t/poster.jpg", "score": 0.9,)"
                                       R"( "metadata": {"shop": 1}}, {"name": "label", "score": 0.2}]})"));
    cloud.add("nothing-recognized.txt", reply(200, "Content-Type: application/json\n\n{\"targets\": []}"));
    cloud.add("no-content.txt", reply(204, "\n\n"));
    cloud.add("image.txt", reply(200, "Content-Type: application/octet-stream\n\n\xff\xd8\xff\xe0 JFIF"));
    cloud.add("init-error.txt",
              reply(403, "Content-Type: application/json\n\n"
                         R"({"code": 4031, "reason": "Forbidden", "message": "Token fuzz-token-7f3a refused. ",)"
                         R"( "moreInfo": "https://help.example.com", "cause": [{"item": "token", "value": "x"}]})"));
    cloud.add("text-error.txt", reply(401, "Content-Type: text/html\n\n<p>fuzz-token-7f3a is not valid</p>"));

    const Seeds archives(root, "ZipExtract");
    archives.add("tree.zip", archiveOf({{"top.txt", "top"}, {"dir/", ""}, {"dir/inner/deep.bin", std::string(5000, 'z')},
                                        {"x\\y.txt", "xy"}},
                                       scratch));
    archives.add("through-links.zip", archiveOf({{"a/b.txt", "escape"}, {"f", "overwrite"}, {"a/", ""}}, scratch));

    // Archives of target images with their description, as on-device datasets read them.
    std::vector<unsigned char> poster;
    Image8::toStream(poster, picture(40, 30, keldra::FrameColorSpace::RGB));
    const std::string label = pngOf(32);
    const Seeds targets(root, "TargetArchive");
    targets.add("described.zip",
                archiveOf({{"images/poster.jpg", std::string(poster.begin(), poster.end())},
                           {"label.png", label},
                           {".metadata", R"({"targets": [{"path": "poster.png", "name": "Poster", "height": 20},)"
                                         R"( {"path": "label", "type": "Cylinder", "circumference": {"base": 2.0}}]})"}},
                          scratch));
    targets.add("mistyped.zip",
                archiveOf({{"a/.metadata", R"({"targets": [{"path": "p", "height": "12"}, 3, {"name": 5}]})"},
                           {"p.jpg", std::string(poster.begin(), poster.end())}, {"notes.txt", "no image"}},
                          scratch));

    const Seeds config(root, "ConfigFile");
    config.add("config.json", R"({"Version": "1.0", "CVConfig": {"MASKING_SCALE_EXP": 2}})");
    config.add("unknown-keys.json", R"({"Version": 3, "CVConfig": {"OTHER": true}, "Missing": {"A": 1}})");
    config.add("tracker-and-planes.json",
               R"({"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": 24, "KLT_MAX_ITERATIONS": 12,)"
               R"( "FIXED_MAP_MATCHING_RADIUS": 10, "INSTANT_MATCHING_RATIO": 0.8},)"
               R"( "ReconstructionConfiguration": {"nPointsValidMin": 60,)"
               R"( "ransacHypothesisFindingIterationsTotalMaxRelativeToPoints": 2.0}})");

    const Seeds frames(root, "CameraJpeg");
    frames.add("grey.bin", frameOf(4, 16, 12, {{192, 0, 0}}));
    frames.add("nv21-padded.bin", frameOf(0, 16, 12, {{20 * 12, 1, 20}, {16 * 6, 2, 16}}));
    frames.add("yuv420.bin", frameOf(2, 16, 12, {{16 * 12, 1, 16}, {8 * 6, 1, 8}, {8 * 6, 1, 8}}));
    frames.add("rgba.bin", frameOf(6, 16, 12, {{16 * 12 * 4, 4, 64}}));
    frames.add("rgb.bin", frameOf(5, 16, 12, {{16 * 12 * 3, 0, 0}}));

    // Frames for the GPU roads, some with a capture sample: buffer width and height, the number of
    // planes, each plane's width, height and bytes per row, and how many times it arrives.
    const Seeds textures(root, "CameraFrameTextures");
    textures.add("nv21.bin", textureFrameOf(0, 16, 12, {{16 * 12, -1, -1}, {16 * 6, -1, -1}},
                                            {64, 48, 2, 64, 48, 64, 32, 24, 64, 3}));
    textures.add("nv21-odd-one-plane.bin", textureFrameOf(0, 15, 11, {{15 * 11 + 16 * 6, 1, 0}}));
    textures.add("nv21-padded.bin", textureFrameOf(0, 15, 11, {{20 * 11, 1, 20}, {20 * 6, 2, 20}},
                                                   {63, 47, 2, 63, 47, 64, 32, 24, 64, 2}));
    textures.add("rgb.bin", textureFrameOf(5, 16, 12, {{16 * 12 * 3, -1, -1}}));
    textures.add("rgba-spread.bin", textureFrameOf(6, 9, 7, {{9 * 7 * 8, 8, 72}}));
    textures.add("yv12.bin", textureFrameOf(3, 16, 12, {{16 * 12 * 3 / 2, -1, -1}}));
    textures.add("three-plane.bin", textureFrameOf(2, 16, 12, {{16 * 12, 1, 16}, {16 * 6 - 1, 2, 16}, {16 * 6 - 1, 2, 16}}));

    // Decompressed (bare and in a ustar archive) and LZMA-compressed target collections, from
    // the tests' collection writer.
    const Seeds collections(root, "TargetCollection");
    const keldra::test::CollectionContents collection = keldra::test::randomCollection(2, 8, 1, 64);
    collections.add("bare.bin", keldra::test::bareCollection(collection));
    collections.add("ustar.tar", keldra::test::tarCollection(collection));
    collections.add("ustar.lzma", keldra::test::lzmaAlone(keldra::test::tarCollection(collection)));
    // A dictionary within the output limit the fuzz target gives its streams.
    collections.add("ustar-unknown-size.lzma",
                    keldra::test::lzmaAlone(keldra::test::tarCollection(collection), true, 5, 1 << 16));

    const Seeds mapCollections(root, "MapCollectionArchive");
    mapCollections.add("one-map.oxo", savedMapCollection({"hall"}, scratch));
    mapCollections.add("two-maps.oxo", savedMapCollection({"hall", "stairs"}, scratch));
    mapCollections.add("object-map.oxo", savedMapCollection({"box"}, scratch, edgeModelOfABox()));
    mapCollections.add("textured-cube.oxo", savedMapCollection({"cube"}, scratch, texturedCube()));
    // One face of 4,096 corners listed 4,096 times: 16.7 million corners from about 5 KB.
    mapCollections.add("over-the-budget-face-listed-4096-times.oxo",
                       savedMapCollection({"box"}, scratch,
                                          edgeModelWith(std::make_shared<keldra::Mesh>(
                                              keldra::test::faceListedOverAndOver(4096, 4096)))));

    const Seeds forests(root, "Forest");
    const keldra::RandomForest wide = forestOf(16, 16, 6, 5, 1);
    const keldra::RandomForest narrow = forestOf(8, 4, 9, 3, 2);
    forests.add("forest-512.bin", binaryOf(wide));
    forests.add("on-device-256.bin", binaryOf(narrow));
    forests.add("forest-256.json", "{\"forest\": " + jsonArray(narrow.forestArray()) + ", \"descriptors\": " +
                                       jsonArray(narrow.descriptorStore()) + ", \"descriptors_split\": " +
                                       jsonArray(narrow.descriptorsSplit()) + "}");
    forests.add("collection-block.bin", forestBlockOf(wide));
    forests.add("empty-forest.bin", binaryOf(keldra::RandomForest(16, 3, 1000)));

    const Seeds urls(root, "UrlValidation");
    urls.add("https.txt", "https://reco.example.de:8443/v1/collections");
    urls.add("address.txt", "http://8.8.8.8/x?y#z");
    urls.add("user-information.txt", "ftp://reco-user:s3cr3t@files.example.org/a\nlogin reco-user:s3cr3t refused; s3cr3t");
    urls.add("at-in-user.txt", "http://u@x.com@host.example/?q#f\nuser u@x.com at host.example");

    const Seeds display(root, "DisplaySettings");
    const std::string identity = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]";
    const std::string moved = "[1, 0, 0, 0.032, 0, 1, 0, -0.01, 0, 0, 1, 0.05, 0, 0, 0, 1]";
    const std::string projection = "[1.7320508, 0, 0, 0, 0, 2.3094011, 0, 0, 0, 0, -1.002, -0.2002, 0, 0, -1, 0]";
    display.add("calibration.json",
                calibrationFileOf("{\"left\": " + moved + ", \"leftProj\": " + projection + ", \"right\": " + identity +
                                      ", \"rightProj\": " + projection + ", \"size\": 120}",
                                  root / "scratch.json"));
    display.add("3d-mode.json", R"({"3dmode": "3d"})");
    display.add("mono-mode.json", R"({"3dmode": "mono", "other": [1, 2]})");

    const Seeds networks(root, "NeuralNetwork");
    MiniDNN::Network threeKinds;
    MiniDNN::test::buildThreeKinds(threeKinds);
    networks.add("three-kinds.bin", binaryOf(threeKinds));
    MiniDNN::Network dense;
    MiniDNN::test::buildTwoDense(dense);
    networks.add("two-dense.bin", binaryOf(dense));
    networks.add("no-layers.bin", binaryOf(MiniDNN::Network()));
    // Records over the read budget, refused when read (once they took gigabytes at their first
    // prediction): made here, where the network's writer is.
    MiniDNN::Network spreading;
    MiniDNN::test::buildSpreading(spreading, 21, 8);
    networks.add("over-the-budget-spreading.bin", binaryOf(spreading));
    MiniDNN::Network heavy;
    MiniDNN::test::buildHeavyConvolution(heavy);
    networks.add("over-the-budget-heavy-convolution.bin", binaryOf(heavy));

    const Seeds visibility(root, "EdgeVisibility");
    keldra::EdgeVisibilityNet visibilityNet;
    visibilityNet.neuralNetwork = std::make_shared<MiniDNN::Network>();
    MiniDNN::test::addSeeded(*visibilityNet.neuralNetwork, new MiniDNN::FullyConnected<MiniDNN::ReLU>(7, 5), 1);
    MiniDNN::test::addSeeded(*visibilityNet.neuralNetwork, new MiniDNN::FullyConnected<MiniDNN::Identity>(5, 4), 2);
    visibilityNet.normalizationMean = {0, 0, 2, 0, 0, 0, 50};
    visibilityNet.normalizationStddev = {1, 1, 1, 1, 1, 1, 10};
    visibilityNet.numOutputFlags = 4;
    visibility.add("network.bin", binaryOf(visibilityNet));
    keldra::EdgeVisibilityNet spreadingNet;
    spreadingNet.normalizationMean = visibilityNet.normalizationMean;
    spreadingNet.normalizationStddev = visibilityNet.normalizationStddev;
    spreadingNet.numOutputFlags = 4;
    spreadingNet.neuralNetwork = std::make_shared<MiniDNN::Network>();
    MiniDNN::test::buildSpreading(*spreadingNet.neuralNetwork, 21, 8);
    visibility.add("over-the-budget-spreading-network.bin", binaryOf(spreadingNet));
    keldra::EdgeVisibilityLut visibilityTable;
    {
        std::map<std::string, Variant> composite;
        SerializerCache cache;
        const std::vector<std::pair<TooN::SE3<float>, std::vector<int>>> entries = {
            {TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f)), {1, 0, 1}},
            {TooN::SE3<float>(TooN::SO3<float>::exp(TooN::makeVector(0.0f, 0.5f, 0.0f)), TooN::makeVector(0.5f, 0.0f, 3.0f)),
             {0, 1, 1}}};
        Variant::Convert<std::vector<std::pair<TooN::SE3<float>, std::vector<int>>>>::VfromT(
            entries, composite["lutSerializable"], cache);
        visibilityTable.fromCompositeData(composite, cache);
    }
    visibility.add("table.bin", binaryOf(visibilityTable));

    const Seeds edgeModels(root, "EdgeModel");
    edgeModels.add("one-triangle.bin", binaryOf(*edgeModelOfABox()));
    edgeModels.add("textured-cube.bin", binaryOf(*texturedCube()));
    {
        std::shared_ptr<keldra::EdgeModel> withTable = texturedCube();
        withTable->edgeVisibilityLut = std::make_shared<keldra::EdgeVisibilityLut>(visibilityTable);
        edgeModels.add("textured-cube-and-table.bin", binaryOf(*withTable));
    }
    // A texture of 1024 x 1024 texels that 256 one-triangle sub-meshes name: once converted and
    // uploaded for each of them.
    edgeModels.add("texture-named-by-256-sub-meshes.bin",
                   binaryOf(*edgeModelWith(keldra::test::meshSharingOneTexture(1024, 256, false))));
    // One face of 1,024 corners listed 1,024 times: a million corners drawn each render.
    edgeModels.add("over-the-budget-face-listed-1024-times.bin",
                   binaryOf(*edgeModelWith(std::make_shared<keldra::Mesh>(keldra::test::faceListedOverAndOver(1024, 1024)))));

    // Surface and frame sizes, the angle and the point, as the instant conversions target reads
    // them: three numbers in ranges, then the point's two floats.
    const Seeds instant(root, "InstantConversions");
    const auto conversion = [](int surfaceWidth, int surfaceHeight, int frameWidth, int frameHeight, int angle, float x,
                               float y) {
        FrameDescription description;
        description.number(surfaceWidth, 0).number(surfaceHeight, 0).number(frameWidth, 0).number(frameHeight, 0);
        description.number(angle, -360);
        std::string bytes = description.bytes();
        bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
        bytes.append(reinterpret_cast<const char*>(&y), sizeof y);
        return bytes;
    };
    instant.add("portrait-phone.bin", conversion(1080, 1920, 640, 480, 90, 540.5f, 960.25f));
    instant.add("landscape-corner.bin", conversion(1920, 1080, 1280, 720, 0, 0.0f, 1079.9f));
    instant.add("off-screen.bin", conversion(800, 600, 640, 480, 270, -40.0f, 700.0f));
    instant.add("no-frame-yet.bin", conversion(800, 600, 0, 0, 0, 400.0f, 300.0f));

    const Seeds models(root, "KeypointModel");
    models.add("every-operator.tflite", keldra::test::everyOperatorModel(7));
    models.add("keypoints.tflite", keldra::test::keypointModel(32, 24, 2, 3, keldra::test::seededValues(12, 1, 20.0f),
                                                               keldra::test::seededValues(24, 2, 1.0f)));
    models.add("mobilenet-48x64.tflite", keldra::test::mobileNetModel(48, 64, 0.25));

    // What the public API reads: a byte naming the input (0 an answer of the cloud recognition
    // server, 1 the Info.plist base URL, 2 an ARKit frame's time), then the input.
    const Seeds publicApi(root, "PublicApiReads");
    publicApi.add("answer.json", std::string(1, '\0') +
                                     R"({"targets": [{"name": "poster", "rating": 3, "physicalHeight": 20,)"
                                     R"( "url": "https://reco.example.com/t/poster.jpg", "score": 0.9,)"
                                     R"( "metadata": {"shop": {"id": 7, "tags": ["a", "b"]}}, "experience": [1]}]})");
    publicApi.add("answer-metadata-not-an-object.json",
                  std::string(1, '\0') + R"({"targets": [{"name": "label", "url": "u", "metadata": [{"x": null}]}]})");
    publicApi.add("base-url.txt", "\1https://reco.example.com:8443/v1");
    publicApi.add("base-url-private.txt", "\1https://user:pass@192.168.0.4/v1");
    const double seconds = 12.5;
    publicApi.add("frame-time.bin",
                  std::string(1, '\2') + std::string(reinterpret_cast<const char*>(&seconds), sizeof seconds));

    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    return 0;
}
