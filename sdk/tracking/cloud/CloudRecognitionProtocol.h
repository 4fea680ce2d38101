#pragma once

// What the cloud recognition service and the cloud recognition server say to each other: the
// URLs and header fields of the three requests (target collection initialization, recognition
// of one camera frame, download of the recognized target's image), the requests themselves, and
// how each reply is read into a plain result. Nothing here keeps state or sends anything.

#include "common/core/Error.h"
#include "common/core/Size.h"
#include "common/network/NetworkRequest.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::common_code {
class NetworkError;
struct HTTPResponse;
}  // namespace ovrix::common_code

namespace ovrix::universal_sdk {

// Every failure the service reports: code 1001 in this domain.
constexpr const char* kCloudRecognitionServiceErrorDomain = "com.ovrix.cloud_recognition_service";
constexpr int kCloudRecognitionErrorCode = 1001;
// The underlying error of a server's error reply: the HTTP status as code.
constexpr const char* kCloudRecognitionServerErrorDomain = "com.ovrix.cloud_recognition_server";
// The width of the JPEG a recognition request carries.
constexpr int kCloudRecognitionImageWidth = 640;
// The most bytes a reply body of the server may hold (a target image comes in one).
constexpr size_t kCloudReplyBodyLimit = 32u * 1024u * 1024u;
// The most bytes of a JSON reply the protocol reads. An answer lists a few target entries with
// their metadata and an error reply a few causes: kilobytes, so the limit leaves room fifty times
// over. A parsed JSON text takes up to about 48 times its size in memory (a text of small values,
// 12 MB at the limit), so a larger one is not parsed: it reads as "not parsable".
constexpr size_t kCloudJsonReplyLimit = 256u * 1024u;

// How every request of a cloud recognition service goes out. A server that stalls, or trickles
// its reply, would otherwise hold the session and every request queued behind it for ever.
struct CloudRequestSettings {
    // A PEM file of certificate authorities in place of the platform's; empty keeps it.
    std::string trustedCertificatesFile;
    std::chrono::seconds totalLimit{30};
    std::chrono::seconds stallLimit{10};
};

// baseURL + "/v4/g/" + groupId + "/i/" + targetCollectionId + "/" + kind + "?response=v2", the
// two ids percent-encoded outside A-Z a-z 0-9 "-._~"; empty for an empty group id.
std::string createTargetCollectionInitializationURL(const std::string& baseURL, const std::string& groupId,
                                                    const std::string& targetCollectionId, const std::string& kind);

// The "X-SDK-VERSION" value: compact JSON of the device's system and of this SDK.
std::string createSDKDescription(const std::string& osName, const std::string& osVersion,
                                 const std::string& developmentFrameworkName, const std::string& sdkVersion);
// "X-Token" and "X-SDK-VERSION"; the recognition fields add "Content-Type: image/jpeg".
common_code::NetworkRequest::HeaderFields createInitializationHeaders(const std::string& token,
                                                                      const std::string& sdkDescription);
common_code::NetworkRequest::HeaderFields createRecognitionHeaders(const std::string& token,
                                                                   const std::string& sdkDescription);

// A POST of length 0, connect limit 10 s.
std::shared_ptr<common_code::NetworkRequest> createInitializationRequest(
    const std::string& url, std::shared_ptr<common_code::NetworkRequest::HeaderFields> headers,
    const CloudRequestSettings& settings);
// A POST of the JPEG bytes as they are, connect limit 2 s.
std::shared_ptr<common_code::NetworkRequest> createRecognitionRequest(
    const std::string& url, std::shared_ptr<common_code::NetworkRequest::HeaderFields> headers,
    std::vector<unsigned char> jpeg, const CloudRequestSettings& settings);
// A GET of the target image with the recognition fields; the token goes only to the host and
// port of `baseURL`, since the URL comes from the server's reply.
std::shared_ptr<common_code::NetworkRequest> createDownloadRequest(
    const std::string& url, const std::string& baseURL,
    const std::shared_ptr<common_code::NetworkRequest::HeaderFields>& recognitionHeaders,
    const CloudRequestSettings& settings);

// The JPEG height for a frame of this size: 640 / (width / height) in single precision, whole
// part; 0 when the frame has no area or the height would be larger than a JPEG can be.
int cloudRecognitionImageHeight(ovrix::sdk::Size<int> frameSize);

// Error 1001 "The GroudID is missing and the request can't be performed".
std::unique_ptr<ovrix::sdk::Error> createMissingGroupIdError();

struct InitializationReply {
    bool success = false;
    // Why it failed; the client token shows as "***".
    std::string message;
};
// Reads a reply to the initialization request of collection `targetCollectionId`.
InitializationReply readInitializationReply(const common_code::HTTPResponse& response,
                                            const std::string& targetCollectionId, const std::string& token);
// Error 1001 with the message of a failed initialization.
std::unique_ptr<ovrix::sdk::Error> createInitializationError(const std::string& message);
// Error 1001 for an initialization that got no reply, with a copy of the network error.
std::unique_ptr<ovrix::sdk::Error> createInitializationNetworkError(const common_code::NetworkError& networkError);
// Error 1001 for a recognition or download that got no reply, with a copy of the network error.
std::unique_ptr<ovrix::sdk::Error> createRecognitionNetworkError(const common_code::NetworkError& networkError);

// What a reply to a recognition or download request comes to. Every reply comes to one of
// these: a reply that holds nothing usable is a failure ("not parsable").
struct RecognitionReply {
    enum class Kind {
        // `error` says why.
        Failure,
        // The server recognized nothing.
        NotRecognized,
        // The target `target` was recognized: its image is downloaded from `downloadURL`.
        Download,
        // The image of `target`: its bytes and what the entry says.
        TargetImage,
    };

    Kind kind = Kind::Failure;
    std::unique_ptr<ovrix::sdk::Error> error;
    std::string downloadURL;
    // The chosen target entry as compact JSON text ending in a line feed.
    std::string target;
    std::string name;
    int rating = 0;
    // -1 when the entry gives none.
    int physicalHeight = 0;
    // The entry's "metadata" and "experience" as compact JSON text ending in a line feed;
    // empty when it has none.
    std::string metadata;
    std::string experience;
    // The body's bytes; valid while the response lives.
    const std::string* image = nullptr;
};
// Reads a reply. `target` is the entry text of the download request it answers, empty for a
// recognition request.
RecognitionReply readRecognitionReply(const common_code::HTTPResponse& response, const std::string& target,
                                      const std::string& token);

}  // namespace ovrix::universal_sdk
