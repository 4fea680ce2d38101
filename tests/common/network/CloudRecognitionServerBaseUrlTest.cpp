#include "common/network/CloudRecognitionServerBaseUrl.h"

#include <gtest/gtest.h>

namespace ovrix::common_code {
namespace {

TEST(CloudRecognitionServerBaseUrl, TakesHttpsToAPublicHostInAnyCase) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://cloud.example.com", true},
        {"https://cloud.example.com/v2/", true},
        {"Https://a.example.com", true},
        {"https://Cloud.example.com", true},
        {"HTTPS://CLOUD.EXAMPLE.COM:8443/Path?Q=A", true},
        {"https://user:Secret@Cloud.example.com/", true},
        {"https://93.184.216.34", true},
        {"http://cloud.example.com", false},  // no TLS
        {"ftp://cloud.example.com", false},
        {"https://10.0.0.1", false},
        {"https://192.168.1.20:8443/", false},
        {"https://127.0.0.1", false},
        {"https://[::1]", false},
        {"https://[2001:db8::1]/", false},
        {"https://localhost/", false},
        // The host is what comes before the path: an "@" further on names no host.
        {"https://10.0.0.1/@cloud.example.com", false},
        {"https://10.0.0.1?@cloud.example.com", false},
        {"https://cloud.example.com:443@10.0.0.1/", false},
        {"https://cloud.example.com/@10.0.0.1", true},
        {"https://cloud.example.com:1", false},
        {"https://cloud .example.com", false},
        {"https:/cloud.example.com", false},
        {"cloud.example.com", false},
        {"CloudRecognitionServerURL_Europe", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(validateCloudRecognitionServerBaseUrl(c.url), c.accepted);
    }
}

}  // namespace
}  // namespace ovrix::common_code
