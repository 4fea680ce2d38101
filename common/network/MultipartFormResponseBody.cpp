/*
 * Builds a multipart body by copying its bytes into a string stream and passing
 * MultipartReader::readParts three callbacks. The first adds a parsed header line to a part's
 * fields, the second names the part by its Content-Description, and the third builds a BodyPart
 * from the fields and the stream. A false result from readParts becomes the parse error.
 */
#include "common/network/MultipartFormResponseBody.h"

#include "common/network/HeaderField.h"
#include "common/network/HeaderLineParser.h"
#include "common/network/MultipartReader.h"

#include <sstream>
#include <utility>

namespace ovrix::common_code {

MultipartFormResponseBody::MultipartFormResponseBody(ResponseType type,
                                                     std::shared_ptr<std::vector<unsigned char>> data,
                                                     const std::string& delimiter)
    : ResponseBody(type) {
    // A null buffer leaves the body with no parts and no parse error.
    if (!data) {
        return;
    }
    // The bytes are copied into a string so that getline and read can work on them as a stream.
    std::istringstream stream(std::string(data->begin(), data->end()));
    using Fields = BodyPart::HeaderFields;
    _parseError = !MultipartReader::readParts<Fields>(
        stream, delimiter,
        [](Fields& fields, const std::string& line) {
            // A line without a colon gets the name "status-line", so the first-one-kept rule
            // applies to it too.
            auto field = HeaderLineParser::parseLine(line);
            // A repeated field keeps its first value.
            if (HeaderField(field.first).findIn(fields) == fields.end()) {
                fields.emplace(std::move(field.first), std::move(field.second));
            }
        },
        [](const Fields& fields) { return HeaderField::ContentDescription.valueIn(fields); },
        [&delimiter](Fields&& fields, std::istream& in) { return BodyPart(std::move(fields), in, delimiter); },
        _bodyParts);
}

MultipartFormResponseBody::~MultipartFormResponseBody() = default;

}  // namespace ovrix::common_code
