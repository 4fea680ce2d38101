#pragma once

#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {

// One piece of a request body, or one part of a received multipart body, with its own
// header fields.
class BodyPart {
public:
    using HeaderFields = std::unordered_map<std::string, std::string>;

    explicit BodyPart(const std::vector<unsigned char>& content);
    explicit BodyPart(std::vector<unsigned char>&& content);
    // A part with fields of its own, for multipart form requests (Content-Description names
    // the part, Content-Type types it).
    BodyPart(HeaderFields headerFields, std::vector<unsigned char> content);
    // Reads the content of one multipart part whose header block has been read into
    // `headerFields`, through the delimiter line that ends it. JSON content is the part's
    // lines joined without their line feeds; "application/octet-stream" content is the
    // base64-decoded bytes counted by Content-Length; other types keep no content.
    BodyPart(HeaderFields headerFields, std::istream& stream, const std::string& boundary);

    const HeaderFields& getHeaderFields() const { return _headerFields; }
    const std::vector<unsigned char>& getContent() const { return _content; }

    // False when the part stated more bytes than the stream still held; such a part has no
    // content, and the body it came from is not to be trusted.
    bool isComplete() const { return _complete; }
    // True when no part follows this one: its content ended at the close delimiter or at the
    // end of the data.
    bool endsBody() const { return _endsBody; }

private:
    HeaderFields _headerFields;
    std::vector<unsigned char> _content;
    bool _complete = true;
    bool _endsBody = false;
};

}  // namespace ovrix::common_code
