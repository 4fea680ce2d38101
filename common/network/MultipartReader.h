#pragma once

#include "common/network/HeaderField.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovrix::common_code {

// Line-level reading of "multipart/mixed" bodies, shared by the response classes that split
// them. Lines end at a line feed; a carriage return before it stays part of the line, so
// bodies with either line ending are read. A line that begins with the delimiter ends a part;
// the close delimiter (the delimiter followed by "--") ends the body.
class MultipartReader {
public:
    enum class ContentKind : int32_t {
        NotRead = 0,
        Json = 1,
        Binary = 2,
    };

    struct Content {
        ContentKind kind = ContentKind::NotRead;
        std::vector<unsigned char> bytes;
        // False when the part stated more bytes than were left; `bytes` is then empty.
        bool complete = true;
        // True when the content ended at the close delimiter or at the end of the data.
        bool endsBody = false;
    };

    // Skips the preamble through the first delimiter line. False when the body has no part:
    // no delimiter line at all, or the first one is the close delimiter.
    static bool skipPreamble(std::istream& stream, const std::string& delimiter);

    // The most parts a body may hold; a body with more is unreadable. A reply of the servers we
    // talk to has two or three.
    static constexpr std::size_t kMaxParts = 256;

    // Reads one header block and hands each of its first HeaderField::kMaxFieldsPerBlock lines to
    // `onLine`; later ones are skipped. Stops after the blank line that ends it (empty, or a lone
    // carriage return) or at the end of the data.
    template <typename OnLine>
    static void readHeaderBlock(std::istream& stream, OnLine&& onLine) {
        std::string line;
        std::size_t lines = 0;
        while (std::getline(stream, line)) {
            if (line.empty() || line == "\r") {
                return;
            }
            if (lines++ < HeaderField::kMaxFieldsPerBlock) {
                onLine(line);
            }
        }
    }

    // Reads the content of one part, by its Content-Type and Content-Length values, through the
    // delimiter line that ends it. JSON: the lines before that delimiter line, joined without
    // their line feeds. Binary: exactly Content-Length bytes (missing, unreadable or negative
    // counts as 0), base64-decoded, then the rest up to the delimiter line is skipped. Other
    // types: nothing is kept and the lines up to the delimiter line are skipped.
    static Content readContent(std::istream& stream, const std::string& contentType,
                               const std::string& contentLength, const std::string& delimiter);

    // Splits a whole body into named parts. `fieldsOf(block, line)` adds one header line to a
    // part's fields, `descriptionOf(block)` gives the part's Content-Description and
    // `partOf(block, stream)` reads its content. Parts without a description are named
    // "unnamed-0", "unnamed-1", ...; of two parts with one name the first stays. A part that
    // states more bytes than the body holds, or a part past kMaxParts, makes the whole body
    // unreadable: the parts are cleared and false is returned.
    template <typename Fields, typename Part, typename AddLine, typename DescriptionOf, typename PartOf>
    static bool readParts(std::istream& stream, const std::string& delimiter, AddLine&& addLine,
                          DescriptionOf&& descriptionOf, PartOf&& partOf,
                          std::unordered_map<std::string, Part>& parts) {
        if (delimiter.empty() || !skipPreamble(stream, delimiter)) {
            return true;
        }
        unsigned unnamedCount = 0;
        std::size_t partCount = 0;
        while (stream.peek() != std::char_traits<char>::eof()) {
            if (partCount++ == kMaxParts) {
                parts.clear();
                return false;
            }
            Fields fields;
            readHeaderBlock(stream, [&](const std::string& line) { addLine(fields, line); });
            std::string name = descriptionOf(fields);
            if (name.empty()) {
                name = "unnamed-" + std::to_string(unnamedCount++);
            }
            Part part = partOf(std::move(fields), stream);
            if (!part.isComplete()) {
                parts.clear();
                return false;
            }
            const bool last = part.endsBody();
            parts.emplace(std::move(name), std::move(part));
            if (last) {
                break;
            }
        }
        return true;
    }
};

}  // namespace ovrix::common_code
