#include "common/network/NetworkRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ovrix::common_code {
namespace {

using Parts = std::vector<BodyPart>;

TEST(NetworkRequest, DefaultsAndTimeouts) {
    auto fields = std::make_shared<NetworkRequest::HeaderFields>(
        NetworkRequest::HeaderFields{{"Content-Type", "image/jpeg"}});
    NetworkRequest request("https://host.example/path", NetworkRequest::POST, fields, nullptr);
    EXPECT_EQ(request.getURL(), "https://host.example/path");
    EXPECT_EQ(request.getHTTPMethod(), NetworkRequest::POST);
    EXPECT_EQ(request.getCustomHeaderFields(), fields) << "the map is shared, not copied";
    EXPECT_EQ(request.getConnectTimeout(), std::chrono::seconds(2));
    EXPECT_EQ(request.getTimeout(), std::chrono::seconds(0));
    EXPECT_EQ(request.getTrustedCertificatesFile(), "");

    request.setConnectTimeout(std::chrono::seconds(10));
    EXPECT_EQ(request.getConnectTimeout(), std::chrono::seconds(10));
    EXPECT_EQ(request.getTimeout(), std::chrono::seconds(0));
    request.setTimeout(std::chrono::seconds(30));
    EXPECT_EQ(request.getTimeout(), std::chrono::seconds(30));
}

TEST(NetworkRequest, BodyKindsByPartCount) {
    const std::vector<unsigned char> bytes = {1, 2, 3};
    const struct {
        std::shared_ptr<Parts> parts;
        bool hasBody;
        bool multipart;
    } cases[] = {
        {nullptr, false, false},
        {std::make_shared<Parts>(), false, false},
        {std::make_shared<Parts>(Parts{BodyPart(bytes)}), true, false},
        {std::make_shared<Parts>(Parts{BodyPart(bytes), BodyPart(bytes)}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts ? c.parts->size() : -1);
        NetworkRequest request("https://host.example", NetworkRequest::POST, nullptr, c.parts);
        EXPECT_EQ(request.hasBody(), c.hasBody);
        EXPECT_EQ(request.isMultipartFormPostRequest(), c.multipart);
        EXPECT_EQ(request.getBodyParts(), c.parts);
    }
}

TEST(BodyPart, CopiesOrTakesOverTheContent) {
    std::vector<unsigned char> bytes = {0, 1, 255};
    const BodyPart copied(bytes);
    EXPECT_EQ(copied.getContent(), bytes);
    EXPECT_TRUE(copied.getHeaderFields().empty());
    const BodyPart moved(std::move(bytes));
    EXPECT_EQ(moved.getContent(), (std::vector<unsigned char>{0, 1, 255}));
    EXPECT_TRUE(moved.isComplete());
}

}  // namespace
}  // namespace ovrix::common_code
