/*
 * Builds a Response from a header block and its body bytes. The status code comes from the status
 * line. The Content-Type decides whether the whole body is kept as one part or split by
 * MultipartReader into parts keyed by their Content-Description. A part read from a stream takes
 * its kind, bytes and completion flags from the reader's result.
 */
#include "common/network/Response.h"

#include "common/network/HeaderField.h"
#include "common/network/HeaderLineParser.h"
#include "common/network/MimeType.h"
#include "common/network/MultipartReader.h"
#include "common/network/ResponseBody.h"

#include <limits>
#include <sstream>
#include <utility>

namespace ovrix::common_code {

Response::BodyPart::BodyPart(const std::vector<unsigned char>& content) : _kind(Content), _content(content) {}

Response::BodyPart::BodyPart(std::istream& stream, std::string delimiter, const Header& header) {
    MultipartReader::Content content = MultipartReader::readContent(
        stream, header[HeaderField::ContentType.asString()], header[HeaderField::ContentLength.asString()],
        delimiter);
    // The reader's kind value is taken over numerically as this part's Kind.
    _kind = static_cast<Kind>(content.kind);
    _content = std::move(content.bytes);
    _complete = content.complete;
    _endsBody = content.endsBody;
}

Response::Response(const Header& header, std::vector<unsigned char>& data)
    : _statusCode(getStatusCodeFromHeaderField(header[HeaderLineParser::kStatusLineName])) {
    const std::string contentType = header[HeaderField::ContentType.asString()];
    // Plaintext is tested first, then JSON, then multipart. Any other type leaves no parts and no
    // parse error.
    if (MimeType::Plaintext.matches(contentType)) {
        _parts.emplace("text", BodyPart(data));
    } else if (MimeType::Json.matches(contentType)) {
        _parts.emplace("json", BodyPart(data));
    } else if (MimeType::Multipart.matches(contentType)) {
        const std::string delimiter = getBoundaryFromHeader(contentType);
        // The bytes are copied into a string stream because the reader works on a std::istream.
        std::istringstream stream(std::string(data.begin(), data.end()));
        // A false result from readParts marks the response as having a parse error.
        _parseError = !MultipartReader::readParts<Header>(
            stream, delimiter, [](Header& fields, const std::string& line) { fields.write(line); },
            [](const Header& fields) { return fields[HeaderField::ContentDescription.asString()]; },
            [&delimiter](Header&& fields, std::istream& in) { return BodyPart(in, delimiter, fields); }, _parts);
    }
}

Response::~Response() = default;

int32_t Response::getStatusCodeFromHeaderField(const std::string& statusLine) {
    // A status line of "HTTP/1.0 200 OK" or an empty line gives -1.
    if (statusLine.empty() || statusLine.find("HTTP/1.1 ") == std::string::npos) {
        return -1;
    }
    constexpr size_t kCodeStart = 9;
    int64_t code = 0;
    // Digits are read until the first non-digit. For example, "HTTP/1.1 404 Not Found" yields 404,
    // and a line with no digit after the prefix yields 0.
    for (size_t i = kCodeStart; i < statusLine.size() && statusLine[i] >= '0' && statusLine[i] <= '9'; ++i) {
        code = code * 10 + (statusLine[i] - '0');
        // A value above the int32 maximum, such as eleven digits, gives 0 instead of wrapping
        // around.
        if (code > std::numeric_limits<int32_t>::max()) {
            return 0;
        }
    }
    return static_cast<int32_t>(code);
}

std::string Response::getBoundaryFromHeader(const std::string& contentType) {
    return ResponseBody::getBoundaryFromHeaderField(contentType);
}

}  // namespace ovrix::common_code
