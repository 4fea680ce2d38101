#include "common/network/NetworkURLStorage.h"
#include "common/network/ValidateUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrix::common_code {
namespace {

TEST(ValidateUrl, AcceptsAndRejectsByEveryRule) {
    const struct {
        std::string url;
        bool valid;
    } cases[] = {
        // scheme
        {"https://reco.example.de:8443/v1/collections", true},
        {"http://example.com", true},
        {"ftp://files.example.org/a", true},
        {"HTTPS://reco.example.de", false},
        {"Https://reco.example.de", false},
        {"file://example.com/x", false},
        {"https:/example.com", false},
        {"example.com", false},
        // user information: any case, any non-blank characters
        {"https://User:Pa$$w0rd@example.com/", true},
        {"https://user@example.com", true},
        {"https://user:@example.com", true},
        {"https://us er:pw@example.com", false},
        // host names: lower case only
        {"https://Reco.example.de", false},
        {"https://reco.EXAMPLE.de", false},
        {"https://reco.example.DE", false},
        {"https://a-b--c.example.com", true},
        {"https://-ab.example.com", false},
        {"https://ab-.example.com", false},
        {"https://localhost", false},
        {"https://localhost:8080/", false},
        {"https://example.c", false},
        {"https://example.co1", false},
        {"https://example.1com", false},
        {"https://example.com.", true},
        {"https://example..com", false},
        {"https://1and1.com", true},
        // bytes 0xA1 to 0xFF count as letters, 0xA0 and below do not
        {"https://caf\xC3\xA9.example.com", true},
        {"https://example.\xC3\xA9\xC3\xA9", true},
        {"https://example.\xE5\x9B\xBD", false},  // 0x9B is below 0xA1
        {"https://ex\xA1\xFF.com", true},
        {"https://ex\xA0.com", false},
        {"https://ex\x7F.com", false},
        // IPv4: public addresses only, first 1-223, middle 0-255, last 1-254
        {"http://8.8.8.8", true},
        {"http://1.0.0.1", true},
        {"http://223.255.255.254", true},
        {"http://224.0.0.1", false},
        {"http://0.1.2.3", false},
        {"http://8.8.8.0", false},
        {"http://8.8.8.255", false},
        {"http://8.256.8.8", false},
        {"http://10.0.0.1", false},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1:8080/x", false},
        {"http://169.254.1.1", false},
        {"http://169.255.1.1", true},
        {"http://192.168.0.10", false},
        {"http://192.169.0.10", true},
        {"http://172.16.0.1", false},
        {"http://172.31.255.254", false},
        {"http://172.15.0.1", true},
        {"http://172.32.0.1", true},
        {"http://8.8.8", false},
        // port: 2 to 5 digits
        {"https://example.com:1", false},
        {"https://example.com:12", true},
        {"https://example.com:65535", true},
        {"https://example.com:123456", false},
        {"https://example.com:", false},
        // rest: "/", "?" or "#" then anything but blanks
        {"https://example.com/Path?Q=1#Frag", true},
        {"https://example.com?q", true},
        {"https://example.com#top", true},
        {"https://example.com/a b", false},
        {"https://example.com/a\tb", false},
        {" https://example.com", false},
        {"https://example.com ", false},
        {"https://example.com\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(validateUrl(c.url), c.valid);
    }
}

TEST(ValidateUrl, LongTextsAreRefusedWithoutCrashing) {
    const std::string head = "https://example.com/";
    const std::string atLimit = head + std::string(kMaxUrlLength - head.size(), 'a');
    EXPECT_TRUE(validateUrl(atLimit));
    EXPECT_FALSE(validateUrl(atLimit + "a"));
    EXPECT_FALSE(validateUrl(head + std::string(1000000, 'a')));
}

TEST(NetworkURLStorage, HoldsTheBaseUrl) {
    for (const std::string& region : {NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS,
                                      NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE}) {
        SCOPED_TRACE(region);
        EXPECT_TRUE(validateUrl(region));
        EXPECT_EQ(region.rfind("https://", 0), 0u);
        EXPECT_NE(region.back(), '/') << "callers append paths that begin with '/'";
    }
    EXPECT_NE(NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS,
              NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE);

    NetworkURLStorage storage(NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE);
    EXPECT_EQ(storage.getCloudRecognitionBaseURL(), NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE);
    storage.setCloudRecognitionBaseURL("https://reco.example.com");
    EXPECT_EQ(storage.getCloudRecognitionBaseURL(), "https://reco.example.com");
}

}  // namespace
}  // namespace ovrix::common_code
