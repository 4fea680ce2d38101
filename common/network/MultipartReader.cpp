/*
 * Implements the line-level steps of multipart reading: classifying a line against the delimiter,
 * skipping the preamble, and reading one part's content by its type. Each step consumes the stream
 * through the delimiter line that ends its part, so the next header block begins right after it.
 * Whether that line was the close delimiter is reported back, so that readParts knows when to
 * stop.
 */
#include "common/network/MultipartReader.h"

#include "common/network/Base64.h"
#include "common/network/MimeType.h"

#include <algorithm>
#include <sstream>

namespace ovrix::common_code {

namespace {

enum class LineKind { Content, Delimiter, CloseDelimiter };

LineKind kindOf(const std::string& line, const std::string& delimiter) {
    if (line.compare(0, delimiter.size(), delimiter) != 0) {
        return LineKind::Content;
    }
    // Only the two bytes right after the delimiter are checked: with the delimiter "--b", the line
    // "--b--\r" is the close delimiter and "--b\r" is a plain one.
    return line.compare(delimiter.size(), 2, "--") == 0 ? LineKind::CloseDelimiter : LineKind::Delimiter;
}

// Skips lines through the next delimiter line; true when that line or the end of the data
// ends the body.
bool skipToDelimiter(std::istream& stream, const std::string& delimiter) {
    std::string line;
    while (std::getline(stream, line)) {
        switch (kindOf(line, delimiter)) {
            case LineKind::Delimiter:
                return false;
            case LineKind::CloseDelimiter:
                return true;
            case LineKind::Content:
                break;
        }
    }
    // Data that ends without a delimiter line also ends the body, so readParts stops there instead
    // of reading another part.
    return true;
}

long long declaredLength(const std::string& text) {
    std::istringstream in(text);
    long long length = 0;
    // A missing, non-numeric or negative text gives 0, so the part reads no bytes; a leading
    // number is still taken, so "12abc" reads as 12.
    if (!(in >> length) || length < 0) {
        return 0;
    }
    return length;
}

// Reads `length` bytes in bounded steps, so that a stated length never allocates more than
// the data actually holds. False when the data ends first.
bool readExactly(std::istream& stream, long long length, std::vector<unsigned char>& out) {
    constexpr long long kStep = 64 * 1024;
    while (length > 0) {
        // For example, a length of 150000 is read in steps of 65536, 65536 and 18928 bytes, and
        // the vector grows only after the previous step was filled.
        const size_t step = static_cast<size_t>(std::min(length, kStep));
        const size_t start = out.size();
        out.resize(start + step);
        stream.read(reinterpret_cast<char*>(out.data() + start), static_cast<std::streamsize>(step));
        if (static_cast<size_t>(stream.gcount()) != step) {
            // A short read empties the vector, so an incomplete part never keeps partial bytes.
            out.clear();
            return false;
        }
        length -= static_cast<long long>(step);
    }
    return true;
}

}  // namespace

bool MultipartReader::skipPreamble(std::istream& stream, const std::string& delimiter) {
    std::string line;
    while (std::getline(stream, line)) {
        switch (kindOf(line, delimiter)) {
            case LineKind::Delimiter:
                return true;
            case LineKind::CloseDelimiter:
                return false;
            case LineKind::Content:
                break;
        }
    }
    // Data with no delimiter line at all holds no part.
    return false;
}

MultipartReader::Content MultipartReader::readContent(std::istream& stream, const std::string& contentType,
                                                      const std::string& contentLength,
                                                      const std::string& delimiter) {
    Content content;
    if (MimeType::Json.matches(contentType)) {
        content.kind = ContentKind::Json;
        // This starts out true, so data that ends before any delimiter line ends the body.
        content.endsBody = true;
        std::string line;
        while (std::getline(stream, line)) {
            const LineKind kind = kindOf(line, delimiter);
            if (kind != LineKind::Content) {
                content.endsBody = kind == LineKind::CloseDelimiter;
                break;
            }
            // Line feeds are dropped, but a carriage return that ends a line stays in the bytes.
            content.bytes.insert(content.bytes.end(), line.begin(), line.end());
        }
        return content;
    }
    if (MimeType::Binary.matches(contentType)) {
        content.kind = ContentKind::Binary;
        if (!readExactly(stream, declaredLength(contentLength), content.bytes)) {
            content.complete = false;
            content.endsBody = true;
            return content;
        }
        // Only a complete read reaches the decode.
        Base64::decode(content.bytes);
    }
    // Parts of other types reach this line with kind NotRead and no bytes; for binary content,
    // whatever follows the stated bytes is skipped here.
    content.endsBody = skipToDelimiter(stream, delimiter);
    return content;
}

}  // namespace ovrix::common_code
