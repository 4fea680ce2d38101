/*
 * Copies the shared buffer's bytes into the body's own string; a null buffer leaves the content
 * empty.
 */
#include "common/network/BinaryResponseBody.h"

namespace ovrix::common_code {

BinaryResponseBody::BinaryResponseBody(ResponseType type, std::shared_ptr<std::vector<unsigned char>> data)
    : ResponseBody(type) {
    if (data) {
        _content.assign(data->begin(), data->end());
    }
}

BinaryResponseBody::~BinaryResponseBody() = default;

}  // namespace ovrix::common_code
