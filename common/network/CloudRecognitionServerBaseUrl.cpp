#include "common/network/CloudRecognitionServerBaseUrl.h"

#include "common/network/HeaderField.h"
#include "common/network/UrlHostPort.h"
#include "common/network/ValidateUrl.h"

#include <algorithm>
#include <optional>

namespace ovrix::common_code {

bool validateCloudRecognitionServerBaseUrl(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return false;
    }
    // validateUrl wants scheme and authority in lower case; path, query and fragment keep theirs.
    std::string lowered = url;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", schemeEnd + 3), url.size());
    std::transform(lowered.begin(), lowered.begin() + static_cast<std::ptrdiff_t>(authorityEnd), lowered.begin(),
                   HeaderField::lowerAscii);
    if (lowered.compare(0, 8, "https://") != 0 || !validateUrl(lowered)) {
        return false;
    }
    // validateUrl takes the host after any "@", also one in the path: the host the transfer
    // connects to must pass as well.
    std::optional<std::string> host = urlHost(url);
    if (!host) {
        return false;
    }
    std::transform(host->begin(), host->end(), host->begin(), HeaderField::lowerAscii);
    return validateUrl("https://" + *host);
}

}  // namespace ovrix::common_code
