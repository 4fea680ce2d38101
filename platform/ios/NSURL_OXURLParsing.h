#pragma once

// The parameters of a URL's query as a dictionary (the NSURL category OXURLParsing).

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSURL.h"

#include <optional>

struct NSURL_OXURLParsing {
    // Name to value (strings, percent encoding removed) of the query between the first "?" and
    // the "#": "a=1&b=x%20y" gives a = "1" and b = "x y". A part splits at its first "="
    // ("t=YQ==" gives t = "YQ=="); a later part with the same name wins; parts without "=" or
    // whose encoding cannot be removed are left out. Nil without "?"; "?" alone gives an empty
    // dictionary. (The selector's spelling is the one apps call.)
    static std::optional<NSDictionary> URLPatameters(const NSURL& self);
};
