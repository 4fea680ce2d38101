#include "platform/ios/component/AppleConsoleWriter.h"

#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/Utf8.h"

#include <cstdint>

namespace ovrix::apple {

namespace {

std::size_t sequenceLength(std::uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 4;
}

// The platform string refuses a text that is not UTF-8 and the system log would show nothing of
// the line; a replacement character per bad byte keeps the rest of it.
std::string wellFormed(const std::string& text) {
    if (ovrix::compat::isUtf8(text.data(), text.size())) {
        return text;
    }
    std::string result;
    result.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequenceLength(static_cast<std::uint8_t>(text[i]));
        if (i + length <= text.size() && ovrix::compat::isUtf8(text.data() + i, length)) {
            result.append(text, i, length);
            i += length;
        } else {
            result += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return result;
}

}  // namespace

void AppleConsoleWriter::writeMessageToConsole(int /*level*/, const std::string& message) {
    NSLog("Universal SDK message: %s", wellFormed(message).c_str());
}

}  // namespace ovrix::apple
