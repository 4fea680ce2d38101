/*
 * Builds body parts from bytes given directly, with or without header fields, or by reading one
 * multipart part from a stream. The stream constructor finds Content-Type and Content-Length in
 * the part's fields ignoring case (empty when absent), lets MultipartReader::readContent read
 * through the boundary, and keeps the bytes with the complete and ends-body flags it reports.
 */
#include "common/network/BodyPart.h"

#include "common/network/HeaderField.h"
#include "common/network/MultipartReader.h"

#include <utility>

namespace ovrix::common_code {

BodyPart::BodyPart(const std::vector<unsigned char>& content) : _content(content) {}

BodyPart::BodyPart(std::vector<unsigned char>&& content) : _content(std::move(content)) {}

BodyPart::BodyPart(HeaderFields headerFields, std::vector<unsigned char> content)
    : _headerFields(std::move(headerFields)), _content(std::move(content)) {}

BodyPart::BodyPart(HeaderFields headerFields, std::istream& stream, const std::string& boundary)
    : _headerFields(std::move(headerFields)) {
    MultipartReader::Content content =
        MultipartReader::readContent(stream, HeaderField::ContentType.valueIn(_headerFields),
                                     HeaderField::ContentLength.valueIn(_headerFields), boundary);
    _content = std::move(content.bytes);
    _complete = content.complete;
    _endsBody = content.endsBody;
}

}  // namespace ovrix::common_code
