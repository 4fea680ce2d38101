/*
 * Defines the fixed media types as shared constants, and the prefix test that checks a
 * Content-Type value against one of them.
 */
#include "common/network/MimeType.h"

#include <utility>

namespace ovrix::common_code {

const MimeType MimeType::UNKNOWN("unknown");
const MimeType MimeType::Plaintext("text/plain");
const MimeType MimeType::TextHTML("text/html");
const MimeType MimeType::Jpeg("image/jpeg");
const MimeType MimeType::Json("application/json");
const MimeType MimeType::Multipart("multipart/mixed");
const MimeType MimeType::Binary("application/octet-stream");

MimeType::MimeType(std::string type) : _type(std::move(type)) {}

bool MimeType::matches(const std::string& text) const {
    // A text shorter than the type never matches, because only the bytes the text has are
    // compared; for example, "application/js" does not match Json.
    return text.compare(0, _type.size(), _type) == 0;
}

}  // namespace ovrix::common_code
