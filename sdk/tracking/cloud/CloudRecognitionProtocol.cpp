/*
 * Builds the requests of cloud recognition and reads the server's replies into plain results. The
 * request builders share cloudRequest, which applies the settings' time limits, HTTPS only and the
 * reply size cap; the download request drops the token for other hosts. Replies are sorted by
 * status and body type. JSON bodies go through cloudJsonBody and small member readers that tell a
 * missing member from one of the wrong type, so only the latter makes a reply unparsable. A
 * recognition answer keeps its chosen target entry as text, and readRecognitionReply reads that
 * text back when the download's image arrives.
 */
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"

#include "common/camera/CameraFrameConverter.h"
#include "common/core/SecretMask.h"
#include "common/network/BinaryResponseBody.h"
#include "common/network/HTTPResponse.h"
#include "common/network/JSONResponseBody.h"
#include "common/network/NetworkError.h"
#include "common/network/TextResponseBody.h"
#include "common/network/UrlHostPort.h"

#include <json/json.h>

#include <climits>
#include <exception>
#include <string_view>
#include <utility>

namespace ovrix::universal_sdk {

using common_code::HTTPResponse;
using common_code::NetworkRequest;
using ovrix::sdk::Error;

namespace {

// The message of every unparsable reply; cloudUnparsable puts the HTTP status beneath it.
constexpr const char* kCloudUnparsableMessage =
    "Received server response is not parsable. Please contact Ovrix support for more information.";

// A member read from a reply is missing (or null, which says as much), read, or of a type it
// cannot be read as: a reply holding the last is not parsable.
enum class CloudMember { Missing, Read, WrongType };

// Each byte outside the unreserved set becomes an escape, high nibble first in upper-case hex, so
// a multi-byte UTF-8 character gives one escape per byte: "a b" becomes "a%20b".
std::string cloudPercentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

// Compact JSON text: no spaces, members in ascending key order, no line feed at the end.
std::string cloudCompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer emit one line with no spaces, which a header field
    // value such as the SDK description needs.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The member of an object, a JSON null included; null when it is missing.
const Json::Value* cloudPresent(const Json::Value& object, const std::string& key) {
    // Only objects are searched with find; any other value, a JSON null or an array included,
    // reads as having no members.
    return object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
}

// The member of an object, or null when it is missing or null.
const Json::Value* cloudMember(const Json::Value& object, const std::string& key) {
    const Json::Value* member = cloudPresent(object, key);
    return member != nullptr && !member->isNull() ? member : nullptr;
}

// A member as text: strings as they are, numbers and booleans as the JSON library writes them.
CloudMember cloudText(const Json::Value& object, const std::string& key, std::string& text) {
    const Json::Value* member = cloudMember(object, key);
    if (member == nullptr) {
        return CloudMember::Missing;
    }
    // isDouble holds for every JSON number, integers included, so a rating of 5 is read as the
    // text "5"; arrays and objects are the wrong type.
    if (!member->isString() && !member->isDouble() && !member->isBool()) {
        return CloudMember::WrongType;
    }
    text = member->asString();
    return CloudMember::Read;
}

// A member as a 32-bit integer; a number with a fraction or out of range is of the wrong type.
CloudMember cloudInteger(const Json::Value& object, const std::string& key, int& value) {
    const Json::Value* member = cloudMember(object, key);
    if (member == nullptr) {
        return CloudMember::Missing;
    }
    if (!member->isInt()) {
        return CloudMember::WrongType;
    }
    value = member->asInt();
    return CloudMember::Read;
}

// The whole text as a decimal integer with an optional sign.
bool cloudDecimal(const std::string& text, int& value) {
    // A leading sign is skipped; an empty text or a lone sign leaves no digits and fails here.
    size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (at == text.size()) {
        return false;
    }
    const bool negative = text[0] == '-';
    long long magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (text[at] - '0');
        // Stopping once the magnitude passes INT_MAX + 1 keeps the long long from overflowing on
        // long digit runs, yet lets "-2147483648" through; "2147483648" passes here and fails the
        // signed check below.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN) {
        return false;
    }
    value = static_cast<int>(signedValue);
    return true;
}

// `text` with every occurrence of `secret` written "***", in one pass.
std::string cloudRedact(std::string_view text, const std::string& secret) {
    return common_code::maskSecret(text, secret);
}

bool cloudParse(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    // Caps the nesting depth; a deeper text makes the reader throw instead of recursing further.
    builder["stackLimit"] = common_code::kMaxJsonNesting;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    } catch (const std::exception&) {
        return false;  // nesting deeper than the reader's limit
    }
}

// The body of a JSON reply as parsed; null when it did not parse, or when it is larger than any
// reply of the protocol (it is not parsed then).
const Json::Value& cloudJsonBody(const HTTPResponse& response) {
    // A static null lets every path return a reference; callers test isObject, which is false for
    // it.
    static const Json::Value null;
    auto* body = dynamic_cast<common_code::JSONResponseBody*>(response.body.get());
    // A body that is not JSON, or is larger than kCloudJsonReplyLimit, is never looked at.
    if (body == nullptr || body->getJsonString().size() > kCloudJsonReplyLimit) {
        return null;
    }
    return body->getJsonRepresentation();
}

std::unique_ptr<Error> cloudError(const std::string& message, std::unique_ptr<Error> underlying) {
    return std::make_unique<Error>(kCloudRecognitionErrorCode, kCloudRecognitionServiceErrorDomain, message,
                                   std::move(underlying));
}

RecognitionReply cloudFailure(std::unique_ptr<Error> error) {
    RecognitionReply reply;
    reply.kind = RecognitionReply::Kind::Failure;
    reply.error = std::move(error);
    return reply;
}

RecognitionReply cloudUnparsable(long status) {
    // The underlying error carries the HTTP status as its code and an empty message.
    return cloudFailure(cloudError(kCloudUnparsableMessage, std::make_unique<Error>(static_cast<int>(status),
                                                                                    kCloudRecognitionServerErrorDomain,
                                                                                    "")));
}

RecognitionReply cloudNotRecognized() {
    RecognitionReply reply;
    reply.kind = RecognitionReply::Kind::NotRecognized;
    return reply;
}

// The init failure message of an error object; false when a member has the wrong type.
bool cloudInitializationMessage(const Json::Value& object, std::string& message) {
    int code = 0;
    std::string reason;
    std::string text;
    std::string moreInfo;
    // A missing member keeps its default (code 0, empty text); only a member of the wrong type
    // fails, and the caller then replaces the whole message.
    if (cloudInteger(object, "code", code) == CloudMember::WrongType ||
        cloudText(object, "reason", reason) == CloudMember::WrongType ||
        cloudText(object, "message", text) == CloudMember::WrongType ||
        cloudText(object, "moreInfo", moreInfo) == CloudMember::WrongType) {
        return false;
    }
    // Appended to the caller's prefix. For code 403, reason "Forbidden", message "Bad token",
    // moreInfo "X" and one cause {"item":"t","value":"v"} the tail reads "  --  Underlaying error:
    // 403 - Forbidden. Bad tokenCauses:  -- cause 0 - t: v -- See X for more information."
    message += "  --  Underlaying error: " + std::to_string(code) + " - " + reason + ". " + text + "Causes: ";
    const Json::Value* causes = cloudMember(object, "cause");
    if (causes != nullptr && causes->isArray()) {
        for (Json::ArrayIndex index = 0; index < causes->size(); ++index) {
            const Json::Value& cause = (*causes)[index];
            // Entries that are not objects are skipped, but the index still counts them, so each
            // cause keeps its array position.
            if (!cause.isObject()) {
                continue;
            }
            std::string item = "missing item";
            std::string value = "no value";
            if (cloudText(cause, "item", item) == CloudMember::WrongType ||
                cloudText(cause, "value", value) == CloudMember::WrongType) {
                // The message may already hold earlier causes; the caller discards it on false.
                return false;
            }
            message += " -- cause " + std::to_string(index) + " - " + item + ": " + value + " --";
        }
    }
    message += " See " + moreInfo + " for more information.";
    return true;
}

// What the reply reads of a target entry (an object, or null for none); false when a member
// has the wrong type.
bool cloudReadTarget(const Json::Value& entry, RecognitionReply& reply) {
    // Defaults for members the entry lacks: rating 0 through the text "0", physicalHeight -1, an
    // empty name. downloadURL keeps whatever the reply already held.
    std::string rating = "0";
    reply.name.clear();
    reply.physicalHeight = -1;
    if (cloudText(entry, "name", reply.name) == CloudMember::WrongType ||
        cloudText(entry, "rating", rating) == CloudMember::WrongType ||
        cloudInteger(entry, "physicalHeight", reply.physicalHeight) == CloudMember::WrongType ||
        cloudText(entry, "url", reply.downloadURL) == CloudMember::WrongType) {
        return false;
    }
    // A rating must be a whole decimal in int range: 7 or "7" read as 7, while 4.5 becomes "4.5"
    // and makes the reply unparsable.
    if (!cloudDecimal(rating, reply.rating)) {
        return false;
    }
    // cloudPresent keeps a JSON null here, so a null metadata is stored as "null\n" rather than
    // left empty.
    if (const Json::Value* metadata = cloudPresent(entry, "metadata")) {
        reply.metadata = cloudCompactJson(*metadata) + "\n";
    }
    if (const Json::Value* experience = cloudPresent(entry, "experience")) {
        reply.experience = cloudCompactJson(*experience) + "\n";
    }
    return true;
}

// The answer of a recognition: the entry with the greatest score is downloaded.
RecognitionReply cloudReadAnswer(const HTTPResponse& response) {
    const Json::Value& answer = cloudJsonBody(response);
    if (!answer.isObject()) {
        return cloudUnparsable(response.statusCode);
    }
    const Json::Value* targets = cloudMember(answer, "targets");
    // A missing or null targets member, or an empty array, means nothing was recognized; a targets
    // value of any other type is malformed.
    if (targets == nullptr || (targets->isArray() && targets->empty())) {
        return cloudNotRecognized();
    }
    if (!targets->isArray()) {
        return cloudUnparsable(response.statusCode);
    }
    const Json::Value* chosen = nullptr;
    double chosenScore = 0.0;
    // Every entry is checked, not just the chosen one: a non-object entry or a non-numeric score
    // anywhere makes the whole answer unparsable.
    for (const Json::Value& entry : *targets) {
        if (!entry.isObject()) {
            return cloudUnparsable(response.statusCode);
        }
        double score = 0.0;
        // A missing score counts as 0.
        if (const Json::Value* member = cloudMember(entry, "score")) {
            if (!member->isDouble()) {
                return cloudUnparsable(response.statusCode);
            }
            score = member->asDouble();
        }
        // The first entry is always taken, a later one only with a strictly greater score, so ties
        // keep the earlier entry: scores 0.4, 0.9, 0.9 choose the second; -2 followed by a missing
        // score choose the second.
        if (chosen == nullptr || score > chosenScore) {
            chosen = &entry;
            chosenScore = score;
        }
    }
    RecognitionReply reply;
    // Only the chosen entry's members are type-checked.
    if (!cloudReadTarget(*chosen, reply)) {
        return cloudUnparsable(response.statusCode);
    }
    reply.kind = RecognitionReply::Kind::Download;
    // The entry is kept as text so the reply to its download can be read with it; cloudReadImage
    // parses it back.
    reply.target = cloudCompactJson(*chosen) + "\n";
    return reply;
}

RecognitionReply cloudReadImage(const HTTPResponse& response, const std::string& target) {
    RecognitionReply reply;
    // With no entry text the target becomes "null\n", which parses to null and reads every member
    // as missing.
    reply.target = target.empty() ? cloudCompactJson(Json::Value()) + "\n" : target;
    Json::Value entry;
    // A text that does not parse is kept as it is and its members are not read, so name, rating
    // and physicalHeight stay at the struct's defaults.
    if (cloudParse(reply.target, entry) && !cloudReadTarget(entry, reply)) {
        return cloudUnparsable(response.statusCode);
    }
    // The url the entry carries is cleared from this result, since the image has already arrived.
    reply.downloadURL.clear();
    reply.kind = RecognitionReply::Kind::TargetImage;
    // The cast relies on readRecognitionReply calling this only for a binary body; the reply
    // points into the response's body instead of copying it.
    reply.image = &static_cast<const common_code::BinaryResponseBody&>(*response.body).getContent();
    return reply;
}

common_code::ResponseBody::ResponseType cloudBodyType(const HTTPResponse& response) {
    // A response without a body reads as OtherResponse, which both readers treat as an unknown or
    // unparsable reply.
    return response.body ? response.body->getResponseType() : common_code::ResponseBody::OtherResponse;
}

std::shared_ptr<NetworkRequest> cloudRequest(const std::string& url, NetworkRequest::HTTPMethod method,
                                             std::shared_ptr<NetworkRequest::HeaderFields> headers,
                                             std::shared_ptr<std::vector<common_code::BodyPart>> body,
                                             const CloudRequestSettings& settings) {
    auto request = std::make_shared<NetworkRequest>(url, method, std::move(headers), std::move(body));
    request->setTimeout(settings.totalLimit);
    request->setStallTimeout(settings.stallLimit);
    // Every request is HTTPS only and caps the reply body at kCloudReplyBodyLimit, on top of the
    // total and stall limits from the settings.
    request->setHttpsOnly(true);
    request->setMaximumResponseBodySize(kCloudReplyBodyLimit);
    request->setTrustedCertificatesFile(settings.trustedCertificatesFile);
    return request;
}

}  // namespace

std::string createTargetCollectionInitializationURL(const std::string& baseURL, const std::string& groupId,
                                                    const std::string& targetCollectionId, const std::string& kind) {
    if (groupId.empty()) {
        return {};
    }
    return baseURL + "/v4/g/" + cloudPercentEncode(groupId) + "/i/" + cloudPercentEncode(targetCollectionId) + "/" +
           kind + "?response=v2";
}

std::string createSDKDescription(const std::string& osName, const std::string& osVersion,
                                 const std::string& developmentFrameworkName, const std::string& sdkVersion) {
    Json::Value description;
    description["device"]["os"]["name"] = osName;
    description["device"]["os"]["version"] = osVersion;
    description["sdk"]["extension"] = developmentFrameworkName;
    description["sdk"]["type"] = "universal";
    description["sdk"]["version"] = sdkVersion;
    // With members sorted by key, the value reads like
    // {"device":{"os":{"name":"A","version":"1"}},"sdk":{"extension":"B","type":"universal","version":"2"}}:
    // one line with no line feed, as a header value must be.
    return cloudCompactJson(description);
}

NetworkRequest::HeaderFields createInitializationHeaders(const std::string& token, const std::string& sdkDescription) {
    return {{"X-Token", token}, {"X-SDK-VERSION", sdkDescription}};
}

NetworkRequest::HeaderFields createRecognitionHeaders(const std::string& token, const std::string& sdkDescription) {
    return {{"X-Token", token}, {"Content-Type", "image/jpeg"}, {"X-SDK-VERSION", sdkDescription}};
}

std::shared_ptr<NetworkRequest> createInitializationRequest(const std::string& url,
                                                            std::shared_ptr<NetworkRequest::HeaderFields> headers,
                                                            const CloudRequestSettings& settings) {
    auto request = cloudRequest(url, NetworkRequest::POST, std::move(headers), nullptr, settings);
    request->setConnectTimeout(std::chrono::seconds(10));
    return request;
}

std::shared_ptr<NetworkRequest> createRecognitionRequest(const std::string& url,
                                                         std::shared_ptr<NetworkRequest::HeaderFields> headers,
                                                         std::vector<unsigned char> jpeg,
                                                         const CloudRequestSettings& settings) {
    auto body = std::make_shared<std::vector<common_code::BodyPart>>();
    // The JPEG is the single body part, moved in as it is.
    body->emplace_back(std::move(jpeg));
    return cloudRequest(url, NetworkRequest::POST, std::move(headers), std::move(body), settings);
}

std::shared_ptr<NetworkRequest> createDownloadRequest(
    const std::string& url, const std::string& baseURL,
    const std::shared_ptr<NetworkRequest::HeaderFields>& recognitionHeaders, const CloudRequestSettings& settings) {
    std::shared_ptr<NetworkRequest::HeaderFields> headers = recognitionHeaders;
    // For the same host and port the shared header object is reused; otherwise a copy is made
    // without X-Token, so erasing the token never changes the fields the recognition requests keep
    // using.
    if (!common_code::haveSameHostAndPort(url, baseURL)) {
        headers = std::make_shared<NetworkRequest::HeaderFields>(*recognitionHeaders);
        headers->erase("X-Token");
    }
    return cloudRequest(url, NetworkRequest::GET, std::move(headers), nullptr, settings);
}

int cloudRecognitionImageHeight(ovrix::sdk::Size<int> frameSize) {
    if (frameSize.width <= 0 || frameSize.height <= 0) {
        return 0;
    }
    const float aspect = static_cast<float>(frameSize.width) / static_cast<float>(frameSize.height);
    const float height = static_cast<float>(kCloudRecognitionImageWidth) / aspect;
    // A height below 1 or beyond the converter's largest side gives 0: a frame 1000000 wide and 1
    // high gives 0.00064. A 1000 by 500 frame has aspect 2 and gives 320.
    if (!(height >= 1.0f) || height >= static_cast<float>(common_code::CameraFrameConverter::kMaxOutputSide) + 1.0f) {
        return 0;
    }
    return static_cast<int>(height);
}

std::unique_ptr<Error> createMissingGroupIdError() {
    return cloudError("The GroudID is missing and the request can't be performed", nullptr);
}

InitializationReply readInitializationReply(const HTTPResponse& response, const std::string& targetCollectionId,
                                            const std::string& token) {
    const long status = response.statusCode;
    InitializationReply reply;
    // Any status from 200 through 204 counts as success, whatever the body holds.
    if (status >= 200 && status <= 204) {
        reply.success = true;
        return reply;
    }
    // Statuses below 200 and from 205 through 399 fail with the status alone; the body is not
    // read, so none of its text reaches the message.
    if (status < 400) {
        reply.message = "Unable to load target collection with id '" + targetCollectionId +
                        "'. The server responded with code '" + std::to_string(status) + "'.";
        return reply;
    }
    switch (cloudBodyType(response)) {
        case common_code::ResponseBody::JsonResponse: {
            const Json::Value& object = cloudJsonBody(response);
            // This prefix shows the token as a literal "***"; the details appended to it come from
            // the server.
            reply.message = "CloudTracker could not initialize target collection '" + targetCollectionId +
                            "' with client token '***'.";
            // A body that is not an object (not parsed, too large or not JSON) or a wrongly typed
            // member replaces the whole message with the invalid-response text.
            if (!object.isObject() || !cloudInitializationMessage(object, reply.message)) {
                reply.message =
                    "CloudTracker target collection initialization received invalid JSON response. Please contact "
                    "Ovrix support for more information.";
            }
            break;
        }
        case common_code::ResponseBody::TextResponse:
            reply.message = static_cast<const common_code::TextResponseBody&>(*response.body).getTextAsString();
            break;
        default:
            reply.message = "Received unknown server response while initializing the target collection";
            break;
    }
    // The server's text may echo the client token, so every occurrence is masked before the
    // message is returned.
    reply.message = cloudRedact(std::move(reply.message), token);
    return reply;
}

std::unique_ptr<Error> createInitializationError(const std::string& message) {
    return cloudError(message, nullptr);
}

std::unique_ptr<Error> createInitializationNetworkError(const common_code::NetworkError& networkError) {
    return cloudError("Network connection could not be established. " + networkError.getMessage(),
                      std::make_unique<common_code::NetworkError>(networkError));
}

std::unique_ptr<Error> createRecognitionNetworkError(const common_code::NetworkError& networkError) {
    return cloudError(networkError.getMessage(), std::make_unique<common_code::NetworkError>(networkError));
}

RecognitionReply readRecognitionReply(const HTTPResponse& response, const std::string& target,
                                      const std::string& token) {
    const long status = response.statusCode;
    const common_code::ResponseBody::ResponseType type = cloudBodyType(response);
    if (status >= 400) {
        // The isObject check also confirms a JSON body within the size limit, which the
        // static_cast below relies on.
        if (type == common_code::ResponseBody::JsonResponse && cloudJsonBody(response).isObject()) {
            const std::string_view text =
                static_cast<const common_code::JSONResponseBody&>(*response.body).getJsonString();
            // The underlying error carries the status as its code and the server's raw JSON text,
            // with the token masked, as its message.
            return cloudFailure(cloudError("Internal cloud recognition server error occured",
                                           std::make_unique<Error>(static_cast<int>(status),
                                                                   kCloudRecognitionServerErrorDomain,
                                                                   cloudRedact(text, token))));
        }
        return cloudUnparsable(status);
    }
    // 204 means nothing was recognized, whatever the body holds.
    if (status == 204) {
        return cloudNotRecognized();
    }
    // A download expects the target's image: a recognition answer to it would start another
    // download, so it is not parsable there.
    if (status == 200 && type == common_code::ResponseBody::JsonResponse) {
        return target.empty() ? cloudReadAnswer(response) : cloudUnparsable(status);
    }
    // A binary 200 is the target's image; every other remaining case, such as a text body or a
    // status of 201 to 399, is unparsable.
    if (status == 200 && type == common_code::ResponseBody::BinaryResponse) {
        return cloudReadImage(response, target);
    }
    return cloudUnparsable(status);
}

}  // namespace ovrix::universal_sdk
