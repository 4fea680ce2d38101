/*
 * Installs the classic locale globally for the object's lifetime. std::locale::global returns the
 * previous global locale, which the destructor puts back.
 */
#include "common/core/SetClassicLocale.h"

namespace ovrix::common_code {

SetClassicLocale::SetClassicLocale() : _saved(std::locale::global(std::locale::classic())) {}

SetClassicLocale::~SetClassicLocale() {
    std::locale::global(_saved);
}

}  // namespace ovrix::common_code
