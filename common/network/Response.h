#pragma once

#include "common/network/Header.h"

#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::common_code {

// A response built from a header block and its body bytes, split into named parts: the whole
// body as "text" or "json", or the parts of a "multipart/mixed" body by their
// Content-Description.
class Response {
public:
    class BodyPart {
    public:
        enum Kind : int32_t {
            NotRead = 0,
            Content = 1,
            DecodedBinary = 2,
        };

        // Kind Content.
        explicit BodyPart(const std::vector<unsigned char>& content);
        // Reads one multipart part whose header block is `header` (see the multipart BodyPart).
        BodyPart(std::istream& stream, std::string delimiter, const Header& header);

        Kind getKind() const { return _kind; }
        const std::vector<unsigned char>& getContent() const { return _content; }
        bool isComplete() const { return _complete; }
        bool endsBody() const { return _endsBody; }

    private:
        Kind _kind;
        std::vector<unsigned char> _content;
        bool _complete = true;
        bool _endsBody = false;
    };

    Response(const Header& header, std::vector<unsigned char>& data);
    virtual ~Response();

    int32_t getStatusCode() const { return _statusCode; }
    const std::unordered_map<std::string, BodyPart>& getParts() const { return _parts; }
    // True when a multipart part stated more bytes than the body holds; there are no parts then.
    bool hasParseError() const { return _parseError; }

    // The number after "HTTP/1.1 " (0 when there is none); -1 for an empty line or another
    // protocol version.
    static int32_t getStatusCodeFromHeaderField(const std::string& statusLine);
    static std::string getBoundaryFromHeader(const std::string& contentType);

private:
    int32_t _statusCode;
    std::unordered_map<std::string, BodyPart> _parts;
    bool _parseError = false;
};

}  // namespace ovrix::common_code
