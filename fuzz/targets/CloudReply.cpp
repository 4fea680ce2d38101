// Replies of the cloud recognition server: the input is the status (its first four bytes), a raw
// header block, a blank line, then the body. The reply is read as the answer to an
// initialization, to a recognition and (for bodies within the JSON limit) to a download whose
// target entry is the body itself.
// A reply comes to exactly one result, and no message it makes holds the client token.
#include "common/network/HeaderLineParser.h"
#include "common/network/HTTPResponse.h"
#include "common/network/ResponseBody.h"
#include "fuzz/support/FuzzBytes.h"
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace ovrix::common_code;
using namespace ovrix::universal_sdk;

namespace {

constexpr const char* kFuzzToken = "fuzz-token-7f3a";

void checkNoToken(const std::string& text) {
    if (text.find(kFuzzToken) != std::string::npos) {
        std::abort();
    }
}

void checkRecognition(const HTTPResponse& response, const std::string& target) {
    const RecognitionReply reply = readRecognitionReply(response, target, kFuzzToken);
    if ((reply.kind == RecognitionReply::Kind::Failure) != (reply.error != nullptr)) {
        std::abort();
    }
    if (reply.error) {
        checkNoToken(reply.error->getMessage());
        if (const ovrix::sdk::Error* underlying = reply.error->getUnderlyingError()) {
            checkNoToken(underlying->getMessage());
        }
    }
    if (reply.kind == RecognitionReply::Kind::TargetImage && reply.image == nullptr) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovrix::fuzz::FuzzBytes bytes(data, size);
    const long status = static_cast<long>(bytes.takeInRange(0, 599));
    // Views, and the body copied once into the buffer the response takes over, as a transfer
    // hands it on: replies up to the reply limit stay within the replay's memory limit.
    const std::string_view input = bytes.restAsText();
    const std::size_t blank = input.find("\n\n");
    const std::string_view headerBlock = input.substr(0, blank);
    const std::string_view body = blank == std::string_view::npos ? std::string_view() : input.substr(blank + 2);

    std::unordered_map<std::string, std::string> fields;
    for (std::size_t start = 0; start < headerBlock.size();) {
        const std::size_t end = std::min(headerBlock.find('\n', start), headerBlock.size());
        std::string line(headerBlock.substr(start, end - start));
        line += '\n';
        auto field = HeaderLineParser::parseLine(line);
        fields.emplace(std::move(field.first), std::move(field.second));
        start = end + 1;
    }
    auto content = std::make_shared<std::vector<unsigned char>>(body.begin(), body.end());
    const HTTPResponse response(status, fields, ResponseBody::create(fields, std::move(content)));

    const InitializationReply initialization = readInitializationReply(response, "C", kFuzzToken);
    if (initialization.success != (status >= 200 && status <= 204)) {
        std::abort();
    }
    checkNoToken(initialization.message);
    checkRecognition(response, std::string());
    // A download's target entry is the one a recognition answer chose, so it comes from a reply
    // within the JSON limit.
    if (body.size() <= kCloudJsonReplyLimit) {
        checkRecognition(response, std::string(body));
    }
    return 0;
}
