#include "engine/config/ConfigurationRange.h"

#include "common/logging/Logger.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace keldra {

namespace {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

// The last value warned about per key. A record built every frame from an unchanged
// configuration warns once, not every frame, and finding a key here allocates nothing. Section
// and key names are the lists' literals.
struct Warned {
    struct Entry {
        const char* section;
        const char* key;
        double value;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

Warned& warned() {
    static Warned instance;
    return instance;
}

bool sameValue(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void ConfigurationRange::forgetWarnings() {
    Warned& state = warned();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.entries.clear();
}

void ConfigurationRange::warn(const char* section, const char* key, double given, double used, bool clamped) const {
    Warned& state = warned();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        const auto known = std::find_if(state.entries.begin(), state.entries.end(), [&](const Warned::Entry& e) {
            return std::strcmp(e.section, section) == 0 && std::strcmp(e.key, key) == 0;
        });
        if (known == state.entries.end()) {
            state.entries.push_back({section, key, given});
        } else if (sameValue(known->value, given)) {
            return;
        } else {
            known->value = given;
        }
    }
    Logger::log(LoggerLevelTag::Warning, CategoryTag::Tracking,
                "Configuration %s.%s: %g is outside [%g, %g]; %s %g is used", section, key, given, low,
                high, clamped ? "the nearer bound" : "the default", used);
}

}  // namespace keldra
