// HTTP bodies: the input is a raw header block, a blank line, then the body. The header block
// is parsed as the transfers do (line by line) and as a Header; the body is read by the
// response classes that the Content-Type chooses (multipart parts with base64 content, JSON,
// text, binary) and decoded as base64 on its own.
#include "common/network/Base64.h"
#include "common/network/Header.h"
#include "common/network/HeaderLineParser.h"
#include "common/network/HTTPResponse.h"
#include "common/network/JSONResponseBody.h"
#include "common/network/MultipartFormResponseBody.h"
#include "common/network/Response.h"
#include "common/network/ResponseBody.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

using namespace ovrix::common_code;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t blank = input.find("\n\n");
    const std::string headerBlock = input.substr(0, blank);
    const std::string body = blank == std::string::npos ? std::string() : input.substr(blank + 2);

    // One raw line per call, as the transfer's header callback hands them over.
    std::unordered_map<std::string, std::string> fields;
    Header header;
    std::istringstream lines(headerBlock);
    std::string line;
    while (std::getline(lines, line)) {
        line += '\n';
        auto field = HeaderLineParser::parseLine(line);
        fields.emplace(std::move(field.first), std::move(field.second));
        header.write(line);
    }
    auto bytes = std::make_shared<std::vector<unsigned char>>(body.begin(), body.end());
    std::shared_ptr<ResponseBody> parsed = ResponseBody::create(fields, bytes);
    HTTPResponse response(200, fields, parsed);
    if (auto* json = dynamic_cast<JSONResponseBody*>(parsed.get())) {
        json->getJsonRepresentation();
    }
    if (auto* multipart = dynamic_cast<MultipartFormResponseBody*>(parsed.get())) {
        std::size_t total = 0;
        for (const auto& part : multipart->getBodyParts()) {
            total += part.second.getContent().size();
        }
        (void)total;
    }

    std::vector<unsigned char> content(body.begin(), body.end());
    Response older(header, content);

    std::vector<unsigned char> text(body.begin(), body.end());
    Base64::decode(text);
    return 0;
}
