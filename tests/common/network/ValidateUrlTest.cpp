#include "common/network/NetworkURLStorage.h"
#include "common/network/ValidateUrl.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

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

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(ValidateUrl, LongTextsAreJudgedByTheSameRules) {
    const std::string megabyte(1000000, 'a');
    EXPECT_TRUE(validateUrl("https://example.com/" + megabyte));
    EXPECT_TRUE(validateUrl("https://" + megabyte + ".com"));
    EXPECT_FALSE(validateUrl("https://" + megabyte)) << "no top-level domain";
    EXPECT_FALSE(validateUrl("http://" + std::string(1000000, ':')));
    EXPECT_TRUE(validateUrl("http://" + repeated("u@", 500000) + "example.com"));
    EXPECT_FALSE(validateUrl("http://" + repeated("a@", 500000)));
    EXPECT_FALSE(validateUrl("http://" + repeated("a.", 500000) + "c"));
    // Many long labels and a fault at the end: a backtracking matcher of the pattern tries
    // every way of cutting each label, which takes it longer than any test may run.
    EXPECT_FALSE(validateUrl("https://" + repeated(std::string(13, '\xDC') + ".", 40) + "example!"));
}

// A text built the way an address is, from pieces that sit on the edges of the rules, and now
// and then broken by a piece put in anywhere.
std::string addressLike(std::mt19937& random) {
    const auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    static const std::vector<std::string> schemes = {"http://", "https://", "ftp://", "HTTP://", "http:/", ""};
    static const std::vector<std::string> userBytes = {"u", "U", ":", "@", "p$", "/", ".", " ", "%40"};
    static const std::vector<std::string> numbers = {"0",   "1",   "8",   "9",   "10",  "16",  "31",  "32",  "99",
                                                     "100", "127", "168", "169", "172", "192", "199", "200", "223",
                                                     "224", "249", "250", "254", "255", "256", "01",  "001", "1000"};
    static const std::vector<std::string> labels = {"a", "z", "ab", "a-b", "a--b", "-a", "a-", "0", "9a", "A",
                                                    "\xA1", "\xFF", "\xA0", "\x80", "_", "a_b", ""};
    static const std::vector<std::string> domains = {"com", "de", "c", "co1", "COM", "\xC3\xA9\xC3\xA9", "\xE5\x9B\xBD", ""};
    static const std::vector<std::string> rests = {"/", "?", "#", "/a b", "/Path?Q=1#F", "\t", "@x.com", ":80/"};
    static const std::vector<std::string> noise = {" ", "\t", "\n", ".", "-", ":", "@", "/", "A", "\xA1", std::string(1, '\0'), "9"};

    std::string url = pick(schemes);
    if (chance(30)) {
        for (int i = 1 + static_cast<int>(random() % 3); i > 0; --i) {
            url += pick(userBytes);
        }
        url += "@";
    }
    if (chance(50)) {
        const int count = chance(80) ? 4 : 3 + 2 * static_cast<int>(random() % 2);
        for (int i = 0; i < count; ++i) {
            url += (i > 0 ? "." : "") + pick(numbers);
        }
    } else {
        for (int i = static_cast<int>(random() % 3); i > 0; --i) {
            url += pick(labels) + ".";
        }
        url += pick(labels) + (chance(80) ? "." + pick(domains) : "") + (chance(10) ? "." : "");
    }
    if (chance(30)) {
        const std::string port = std::to_string(random() % 1000000);
        url += ":" + port.substr(0, random() % 7);
    }
    if (chance(30)) {
        url += pick(rests);
    }
    if (chance(20)) {
        url.insert(random() % (url.size() + 1), pick(noise));
    }
    return url;
}

TEST(ValidateUrl, AcceptsExactlyWhatItsPatternMatches) {
    const std::regex pattern(kUrlPattern);
    std::mt19937 random(2024);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string url = addressLike(random);
        const bool matched = std::regex_match(url, pattern);
        accepted += matched ? 1 : 0;
        ASSERT_EQ(validateUrl(url), matched) << url;
    }
    EXPECT_GT(accepted, 1000) << "the texts reach both sides of the rules";
    EXPECT_LT(accepted, 18000);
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
