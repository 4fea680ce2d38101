// What the public API reads from outside, through the SDK beneath it. The first byte picks the
// input, the rest is it:
// - 0: the body of a recognition answer (JSON), read by the SDK, its chosen target's image
//   downloaded and the response handed to the app. A target whose metadata is a JSON object
//   gives the app that object, never nil; no other metadata gives one.
// - 1: the text of the Info.plist cloud recognition base URL. The public API keeps it exactly
//   when the SDK's tracker manager would use it; a URL it refuses is named in no log line.
// - 2: an ARKit frame's time in seconds (eight bytes, a double). The frame reaches the core with
//   that time in nanoseconds, truncated, or not at all when nanoseconds cannot hold it.
#include "api/tracking/OXCloudRecognitionServiceResponse.h"
#include "api/tracking/OXTrackerManager.h"
#include "common/camera/CameraFrame.h"
#include "common/logging/Logger.h"
#include "common/network/HTTPResponse.h"
#include "common/network/ResponseBody.h"
#include "fuzz/support/FuzzBytes.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModule.h"
#include "platform/ios/arkit/ARKitCameraFrameInputPluginModuleLifecycleObserver.h"
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceResponseInternal.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "sdk/tracking/manager/TrackerManagerInternal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using ovrix::universal_sdk::RecognitionReply;

namespace {

constexpr const char* kBaseUrlWarning =
    "Warning: the custom cloud recognition server base URL is not an https URL of a public host and is ignored.";

ovrix::common_code::HTTPResponse serverReply(const std::string& contentType, std::string_view body) {
    std::unordered_map<std::string, std::string> fields{{"Content-Type", contentType}};
    auto data = std::make_shared<std::vector<unsigned char>>(body.begin(), body.end());
    return ovrix::common_code::HTTPResponse(200, fields, ovrix::common_code::ResponseBody::create(fields, data));
}

void readAnswer(std::string_view body) {
    const RecognitionReply answer =
        ovrix::universal_sdk::readRecognitionReply(serverReply("application/json", body), "", "token");
    if (answer.kind != RecognitionReply::Kind::Download) {
        return;
    }
    // The entry the answer chose reads again when its image comes. (Its text need not be the
    // answer's: bytes that are not UTF-8 are written as U+FFFD, which may reorder members.)
    const RecognitionReply image = ovrix::universal_sdk::readRecognitionReply(
        serverReply("application/octet-stream", "image"), answer.target, "token");
    if (image.kind != RecognitionReply::Kind::TargetImage) {
        std::abort();
    }
    const ovrix::universal_sdk::CloudRecognitionServiceResponseInternal core(
        true, ovrix::universal_sdk::TargetInformationsInternal(image.name, image.rating, image.physicalHeight),
        image.metadata, image.experience);
    const auto response = OXCloudRecognitionServiceResponse::fromCppCloudRecognitionServiceResponse(core);
    // Compact JSON text of an object, and only of one, starts with a brace.
    const bool object = !image.metadata.empty() && image.metadata.front() == '{';
    if (response->metadata().has_value() != object || response->description().empty()) {
        std::abort();
    }
}

void keepBaseUrl(const std::string& text) {
    static OXTrackerManager manager(nullptr);
    const std::shared_ptr<NSURL> url = NSURL::URLWithString(text);
    ovrix::compat::clearSystemLog();
    manager.setCustomCloudRecognitionServerBaseURL(url);
    const bool kept = manager.customCloudRecognitionServerBaseURLInternal() != nullptr;
    const bool used = url && ovrix::universal_sdk::TrackerManagerInternal::getCloudRecognitionServerBaseURL(
                                 url->absoluteString()) == url->absoluteString();
    if (kept != used) {
        std::abort();
    }
    // A refusal says so in words of its own, nothing of the URL.
    const std::vector<std::string> refusal{kBaseUrlWarning};
    if (ovrix::compat::systemLogLines() != (url && !kept ? refusal : std::vector<std::string>())) {
        std::abort();
    }
}

class IgnoringObserver : public ovrix::ios::ARKitCameraFrameInputPluginModuleLifecycleObserver {
public:
    void platformCameraResourceAvailable() override {}
    void pauseCameraFrameUpdates() override {}
    void resumeCameraFrameUpdates() override {}
};

void deliverFrameAt(double seconds) {
    static IgnoringObserver observer;
    static ovrix::ios::ARKitCameraFrameInputPluginModule module(observer);
    static std::optional<long long> delivered;
    static const bool registered = [] {
        module.registerNotifyNewUnmanagedCameraFrameHandler(
            [](const ovrix::sdk::CameraFrame& frame) { delivered = frame.getColorTimestamp(); });
        return true;
    }();
    static const CVPixelBufferRef image = ovrix::compat::makeBiPlanarPixelBuffer(16, 8, 16, 16);
    (void)registered;
    ARFrameScript script;
    script.capturedImage = image;
    script.timestamp = seconds;
    script.camera = ARCameraScript();
    script.camera->intrinsics.columns[0] = {20, 0, 0};
    script.camera->intrinsics.columns[1] = {0, 20, 0};
    script.camera->intrinsics.columns[2] = {8, 4, 1};
    const ARFrame frame(script);
    delivered.reset();
    ovrix::compat::clearSystemLog();
    module.updateFrameData(1, &frame);
    // A 64-bit count holds -2^63 to below 2^63 (no double lies between -2^63 - 1 and -2^63).
    const double nanoseconds = seconds * 1e9;
    const bool fits = nanoseconds >= -9223372036854775808.0 && nanoseconds < 9223372036854775808.0;
    if (delivered.has_value() != fits || ovrix::compat::systemLogLines().size() != (fits ? 0u : 1u)) {
        std::abort();
    }
    if (fits && static_cast<double>(*delivered) != std::trunc(nanoseconds)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The SDK's warning for each refused base URL would fill the fuzzer's output.
    ovrix::common_code::Logger::_params &= ~ovrix::common_code::Logger::Enabled;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovrix::fuzz::FuzzBytes bytes(data, size);
    switch (bytes.take<std::uint8_t>() % 3) {
        case 0:
            readAnswer(bytes.restAsText());
            break;
        case 1:
            keepBaseUrl(std::string(bytes.restAsText()));
            break;
        default:
            deliverFrameAt(bytes.take<double>());
            break;
    }
    return 0;
}
