#pragma once

// Foundation's log function. On the device it writes to the system log; here the lines go to an
// in-memory system log that hosts and tests read with ovrix::compat::systemLogLines(). The
// format is printf's (the platform layer formats an object's description with "%s").

#include <string>
#include <vector>

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace ovrix::compat {

// The lines logged since the last clear, oldest first; at most the newest 10,000 are kept.
std::vector<std::string> systemLogLines();
void clearSystemLog();

}  // namespace ovrix::compat
