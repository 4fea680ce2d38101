#pragma once

#include "common/network/ResponseBody.h"

#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

namespace ovrix::common_code {

// A complete HTTP response as handed to a success handler. The header fields themselves are
// not kept.
struct HTTPResponse {
    // Duration 0; date from the "Date" field, -1 when it is absent or not in the
    // "Sun, 06 Nov 1994 08:49:37 GMT" form; the type is the body's.
    HTTPResponse(long statusCode, std::unordered_map<std::string, std::string>& headerFields,
                 std::shared_ptr<ResponseBody> body);

    // 0 when the transfer saw no status line.
    long statusCode;
    // Seconds the whole transfer took, for responses of a session; 0 otherwise.
    double duration;
    // Seconds since 1970-01-01 UTC.
    time_t date;
    ResponseBody::ResponseType responseType;
    std::shared_ptr<ResponseBody> body;
};

}  // namespace ovrix::common_code
