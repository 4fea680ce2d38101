#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {

// A received response body, parsed once by create() into the class its Content-Type names.
class ResponseBody {
public:
    enum ResponseType : int32_t {
        TextResponse = 1,
        JsonResponse = 2,
        MultipartFormResponse = 4,
        BinaryResponse = 5,
        OtherResponse = 6,
    };

    // Content-Type "multipart/mixed", "application/json", "text/html" or
    // "application/octet-stream" (tested in that order, each as a prefix) picks the body class;
    // anything else, an absent field included, gives a body of type OtherResponse without
    // content. `data` may be null (no body bytes).
    static std::shared_ptr<ResponseBody> create(std::unordered_map<std::string, std::string>& headerFields,
                                                std::shared_ptr<std::vector<unsigned char>> data);

    // The multipart delimiter ("--" and the boundary parameter) of a Content-Type value; empty
    // when the value has no boundary parameter.
    static std::string getBoundaryFromHeaderField(const std::string& contentType);

    explicit ResponseBody(ResponseType type);
    virtual ~ResponseBody();

    ResponseType getResponseType() const { return _responseType; }

private:
    ResponseType _responseType;
};

}  // namespace ovrix::common_code
