#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/map/EdgeModel.h"
#include "engine/nn/FullyConnected.h"
#include "engine/nn/Network.h"
#include "engine/object_tracking/EdgeVisibilityLut.h"
#include "engine/object_tracking/EdgeVisibilityNet.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <utility>
#include <vector>

namespace keldra::test {

// 640 x 480, f = 500, centre (320, 240), no lens.
inline CameraModel_<float> edgeCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

// The camera two units in front of the model origin, looking at it.
inline TooN::SE3<float> edgeCameraPose() {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f));
}

inline std::shared_ptr<EdgeTrackingPoint> edgePoint(const TooN::Vector<3, float>& position,
                                                    const TooN::Vector<3, float>& direction, float score = 0.0f) {
    auto point = std::make_shared<EdgeTrackingPoint>();
    point->worldPos = position;
    point->worldLineDirection = direction;
    point->score = score;
    return point;
}

// A table as its record brings it: (pose, flags as 1 and 0) entries.
inline std::shared_ptr<EdgeVisibilityLut> visibilityTable(
    const std::vector<std::pair<TooN::SE3<float>, std::vector<int>>>& entries) {
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    putMember(composite, "lutSerializable", entries, cache);
    auto table = std::make_shared<EdgeVisibilityLut>();
    table->fromCompositeData(composite, cache);
    return table;
}

// A network that answers every pose with `flags`: one dense layer of zero weights whose biases
// are +1 for a visible point and -1 for a hidden one (logits).
inline std::shared_ptr<EdgeVisibilityNet> visibilityNetwork(const std::vector<int>& flags) {
    const int count = static_cast<int>(flags.size());
    auto network = std::make_shared<MiniDNN::Network>();
    auto* layer = new MiniDNN::FullyConnected<MiniDNN::Identity>(7, count);
    layer->init();
    std::vector<float> parameters(static_cast<std::size_t>(7 * count), 0.0f);
    for (const int flag : flags) {
        parameters.push_back(flag != 0 ? 1.0f : -1.0f);
    }
    layer->set_parameters(parameters);
    network->add_layer(layer);
    auto net = std::make_shared<EdgeVisibilityNet>();
    net->neuralNetwork = network;
    net->normalizationMean.assign(7, 0.0f);
    net->normalizationStddev.assign(7, 1.0f);
    net->numOutputFlags = count;
    return net;
}

}  // namespace keldra::test
