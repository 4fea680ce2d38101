/*
 * Copies the received bytes into a string once, at construction. A null buffer leaves the text
 * empty.
 */
#include "common/network/TextResponseBody.h"

namespace ovrix::common_code {

TextResponseBody::TextResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data)
    : ResponseBody(type) {
    if (data) {
        _text.assign(data->begin(), data->end());
    }
}

TextResponseBody::~TextResponseBody() = default;

}  // namespace ovrix::common_code
