#pragma once

#include <locale>

namespace ovrix::common_code {

// While alive, the process formats numbers with the classic "C" locale (version strings
// must not depend on the user's locale). Process-wide: every thread is affected.
class SetClassicLocale {
public:
    SetClassicLocale();
    ~SetClassicLocale();
    SetClassicLocale(const SetClassicLocale&) = delete;
    SetClassicLocale& operator=(const SetClassicLocale&) = delete;

private:
    std::locale _saved;
};

}  // namespace ovrix::common_code
