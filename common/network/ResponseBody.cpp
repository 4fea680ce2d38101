/*
 * Chooses a response body class from the Content-Type value and passes it the shared byte buffer.
 * It also extracts the multipart delimiter by scanning the semicolon-separated parameters of that
 * value.
 */
#include "common/network/ResponseBody.h"

#include "common/network/BinaryResponseBody.h"
#include "common/network/HeaderField.h"
#include "common/network/JSONResponseBody.h"
#include "common/network/MimeType.h"
#include "common/network/MultipartFormResponseBody.h"
#include "common/network/TextResponseBody.h"

#include <utility>

namespace ovrix::common_code {

std::shared_ptr<ResponseBody> ResponseBody::create(std::unordered_map<std::string, std::string>& headerFields,
                                                   std::shared_ptr<std::vector<unsigned char>> data) {
    const std::string contentType = HeaderField::ContentType.valueIn(headerFields);
    if (MimeType::Multipart.matches(contentType)) {
        return std::make_shared<MultipartFormResponseBody>(MultipartFormResponse, std::move(data),
                                                           getBoundaryFromHeaderField(contentType));
    }
    if (MimeType::Json.matches(contentType)) {
        return std::make_shared<JSONResponseBody>(JsonResponse, std::move(data));
    }
    if (MimeType::TextHTML.matches(contentType)) {
        return std::make_shared<TextResponseBody>(TextResponse, std::move(data));
    }
    if (MimeType::Binary.matches(contentType)) {
        return std::make_shared<BinaryResponseBody>(BinaryResponse, std::move(data));
    }
    // An unrecognised type keeps no bytes, so the buffer pointer is released here.
    return std::make_shared<ResponseBody>(OtherResponse);
}

std::string ResponseBody::getBoundaryFromHeaderField(const std::string& contentType) {
    size_t start = 0;
    // Using `<=` visits the empty piece after a trailing ';'. For "a;", the pieces are "a" and
    // then "", after which start reaches 3 and the loop ends.
    while (start <= contentType.size()) {
        size_t end = contentType.find(';', start);
        if (end == std::string::npos) {
            end = contentType.size();
        }
        const std::string piece = contentType.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals != std::string::npos) {
            // Leading spaces before the key are skipped. The key must be exactly "boundary" right
            // before '=', with case counted. For " boundary=abc ", keyStart is 1, equals is 9 and
            // the result is "--abc".
            const size_t keyStart = piece.find_first_not_of(' ');
            if (keyStart < equals && piece.compare(keyStart, equals - keyStart, "boundary") == 0) {
                std::string value = piece.substr(equals + 1);
                // A value of only spaces makes find_last_not_of return npos, and npos + 1 wraps to
                // 0, so the whole value is erased and "--" is returned.
                value.erase(value.find_last_not_of(' ') + 1);
                return "--" + value;
            }
        }
        start = end + 1;
    }
    return {};
}

ResponseBody::ResponseBody(ResponseType type) : _responseType(type) {}

ResponseBody::~ResponseBody() = default;

}  // namespace ovrix::common_code
