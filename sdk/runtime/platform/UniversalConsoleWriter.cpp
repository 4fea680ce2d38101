#include "sdk/runtime/platform/UniversalConsoleWriter.h"

#include <cstdio>

namespace ovrix::sdk {

void UniversalConsoleWriter::writeMessageToConsole(int level, const std::string& message) {
    if (!_loggingEnabled.load()) {
        return;
    }
    // One buffer and one write, so that lines of several threads do not interleave inside.
    std::string line = "OvrixSDK (level '" + std::to_string(level) + "')| ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace ovrix::sdk
