#include "common/network/UrlHostPort.h"

#include <gtest/gtest.h>

namespace ovrix::common_code {
namespace {

TEST(UrlHostPort, ComparesHostWithoutCaseAndPortWithTheSchemesDefault) {
    struct Case {
        const char* url;
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"https://reco.example.com", "https://reco.example.com/img/1.png?x=1", true},
        {"https://Reco.Example.COM", "https://reco.example.com:443/a", true},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/image", true},
        {"https://user:secret@127.0.0.1:8443", "https://127.0.0.1:8443/image", true},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8444/image", false},
        {"https://127.0.0.1", "https://localhost/image", false},
        {"https://reco.example.com", "https://reco.example.com.evil.test/", false},
        {"https://reco.example.com", "https://evil.test/?https://reco.example.com", false},
        {"https://reco.example.com", "https://reco.example.com@evil.test/", false},
        {"https://reco.example.com", "http://reco.example.com/", false},
        {"", "https://reco.example.com/", false},
        {"https://reco.example.com", "", false},
        {"https://reco.example.com", "/v4/relative", false},
        {"https://reco.example.com", "not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.other);
        EXPECT_EQ(haveSameHostAndPort(c.url, c.other), c.same);
        EXPECT_EQ(haveSameHostAndPort(c.other, c.url), c.same);
    }
}

}  // namespace
}  // namespace ovrix::common_code
