/*
 * Cuts the URL's absolute string at its first "#" and its first "?". It then walks the query part
 * by part between "&" separators and percent-decodes each name and value into a mutable
 * dictionary, which is returned as an immutable one.
 */
#include "platform/ios/NSURL_OXURLParsing.h"

#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSString_NSURLUtilities.h"

#include <algorithm>
#include <string>

std::optional<NSDictionary> NSURL_OXURLParsing::URLPatameters(const NSURL& self) {
    const std::string& text = self.absoluteString();
    const std::string beforeFragment = text.substr(0, text.find('#'));
    const std::size_t question = beforeFragment.find('?');
    if (question == std::string::npos) {
        return std::nullopt;
    }
    const std::string query = beforeFragment.substr(question + 1);
    NSMutableDictionary parameters;
    std::size_t begin = 0;
    // The loop runs while begin is at most the size, so an empty query or a trailing "&" still
    // yields one last empty part. That part has no "=" and is skipped, and begin = end + 1 then
    // ends the loop.
    while (begin <= query.size()) {
        const std::size_t end = std::min(query.find('&', begin), query.size());
        const std::string part = query.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::optional<std::string> key = NSString_NSURLUtilities::stringByRemovingPercentEncoding(part.substr(0, equals));
        const std::optional<std::string> value =
            NSString_NSURLUtilities::stringByRemovingPercentEncoding(part.substr(equals + 1));
        if (key && value) {
            parameters.setObject(*value, *key);
        }
    }
    return NSDictionary(parameters);
}
