/*
 * Tests three parts of the iOS layer that write to or read from the compat layer's captured system
 * log: the logging core that prints a notice message line by line, the table of notices by type,
 * and the build-information wrapper along with URL query parsing. The Notices fixture empties the
 * captured log around each test, so systemLogLines returns only that test's output. The
 * build-information wrapper copies the configuration, number and date when it is built, but reads
 * the JSON through its held pointer on every call. Query parsing turns an NSURL's query into a
 * dictionary of unescaped strings and drops malformed pairs.
 */
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/NSURL_OXURLParsing.h"
#include "platform/ios/OXLoggingCore.h"
#include "platform/ios/OXLoggingMessage.h"
#include "platform/ios/OXSDKBuildInformation.h"
#include "sdk/runtime/sdk_object/BuildInformation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Clears the system log before and after, so a test reads only its own lines.
class Notices : public ::testing::Test {
protected:
    void SetUp() override { ovrix::compat::clearSystemLog(); }
    void TearDown() override { ovrix::compat::clearSystemLog(); }
};

// The expected order is a blank-line pad, one space, the caption, the main part, each body in
// order, the footer, then the pad again.
TEST_F(Notices, AMessageIsWrittenLineByLineWithTheHandlersLinesBeforeTheFooter) {
    auto message = std::make_shared<OXLoggingMessage>();
    message->setCaption(std::string("--- caption ---"));
    message->setMainPart(std::string("main"));
    message->setBodies({"first", "second"});
    message->setFooter(std::string("---"));
    const std::shared_ptr<OXLoggingCore> core = OXLoggingCore::sharedLoggingCore();
    core->logNicelyFormattedMessage(message, nullptr);
    const std::vector<std::string> plain = {"\n\n", " ", "--- caption ---", "main", "first", "second", "---", "\n\n"};
    EXPECT_EQ(ovrix::compat::systemLogLines(), plain);

    // The fixture clears the log only around the whole test, so each further call clears it here
    // to be checked alone.
    ovrix::compat::clearSystemLog();
    core->logNicelyFormattedMessage(message, [] { NSLog("from the handler"); });
    std::vector<std::string> handled = plain;
    // Index 6 is the footer's slot: after the pad, the space, the caption, the main part and two
    // bodies. The handler's output therefore lands after the bodies and before the footer.
    handled.insert(handled.begin() + 6, "from the handler");
    EXPECT_EQ(ovrix::compat::systemLogLines(), handled);

    ovrix::compat::clearSystemLog();
    bool called = false;
    // The handler must not be run when the message is null.
    core->logNicelyFormattedMessage(nullptr, [&] { called = true; });
    EXPECT_TRUE(ovrix::compat::systemLogLines().empty());
    EXPECT_FALSE(called) << "nothing at all for a nil message";

    // An empty message still prints its pad, and each unset caption, main part and footer prints
    // as "(null)". An empty body list adds no lines, which gives six lines in all.
    core->logNicelyFormattedMessage(std::make_shared<OXLoggingMessage>(), nullptr);
    EXPECT_EQ(ovrix::compat::systemLogLines(),
              (std::vector<std::string>{"\n\n", " ", "(null)", "(null)", "(null)", "\n\n"}));
}

// Only types 0, 2 and 3 are checked as having a notice, and 1, 4 and 7 as having none. A notice
// has a caption starting with five dashes, a non-empty main part, one to three bodies, and a
// footer made only of dashes.
TEST_F(Notices, KnownTypesHaveFullNoticesAndOthersNone) {
    for (const NSUInteger type : {0ul, 2ul, 3ul}) {
        const std::shared_ptr<OXLoggingMessage> message = OXLoggingMessage::loggingMessageForType(type);
        ASSERT_NE(message, nullptr) << type;
        ASSERT_TRUE(message->caption() && message->mainPart() && message->footer()) << type;
        EXPECT_NE(message->caption()->find("Ovrix SDK"), std::string::npos) << *message->caption();
        EXPECT_EQ(message->caption()->rfind("-----", 0), 0u) << *message->caption();
        EXPECT_FALSE(message->mainPart()->empty());
        EXPECT_GE(message->bodies().size(), 1u);
        EXPECT_LE(message->bodies().size(), 3u);
        EXPECT_EQ(message->footer()->find_first_not_of('-'), std::string::npos) << "a footer of dashes";
    }
    // Types 0 and 3 must not share the same main text.
    EXPECT_NE(*OXLoggingMessage::loggingMessageForType(0)->mainPart(), *OXLoggingMessage::loggingMessageForType(3)->mainPart());
    for (const NSUInteger type : {1ul, 4ul, 7ul}) {
        EXPECT_EQ(OXLoggingMessage::loggingMessageForType(type), nullptr) << type;
    }
}

// The core is a singleton. Its formatter's pattern gives twelve characters, such as
// "13:05:09:123", with colons only at indexes 2, 5 and 8.
TEST(OXLoggingCore, OneSharedCoreTellsTheTimeOfDayToTheMillisecond) {
    const std::shared_ptr<OXLoggingCore> core = OXLoggingCore::sharedLoggingCore();
    EXPECT_EQ(core, OXLoggingCore::sharedLoggingCore());
    ASSERT_NE(core->dateFormatter(), nullptr);
    EXPECT_EQ(core->dateFormatter()->dateFormat(), "HH:mm:ss:SSS");
    const std::string now = core->currentTimeAsString();
    ASSERT_EQ(now.size(), 12u) << now;
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i] == ':', i == 2 || i == 5 || i == 8) << now;
    }
}

// Build information whose JSON text a test can change.
class ChangingBuildInformation : public ovrix::sdk::BuildInformation {
public:
    const std::string& getBuildConfiguration() const override { return _configuration; }
    const std::string& getBuildNumber() const override { return _number; }
    const std::string& getBuildDate() const override { return _date; }
    const std::string& toJSONString() const override { return json; }

    // This field is public so the test can rewrite it between calls, while the other three values
    // stay fixed.
    std::string json = R"({"buildNumber":"7"})";

private:
    std::string _configuration = "Release";
    std::string _number = "7";
    std::string _date = "2019-03-04";
};

TEST(OXSDKBuildInformation, CopiesTheValuesOnceAndReadsTheJSONOnEveryCall) {
    ChangingBuildInformation core;
    const OXSDKBuildInformation first(&core);
    const OXSDKBuildInformation second(&core);
    for (const OXSDKBuildInformation* information : {&first, &second}) {
        EXPECT_EQ(information->buildConfiguration(), "Release");
        EXPECT_EQ(information->buildNumber(), "7");
        EXPECT_EQ(information->buildDate(), "2019-03-04");
        EXPECT_EQ(information->buildInformationPtr(), &core);
    }
    EXPECT_EQ(first.toJSONString(), R"({"buildNumber":"7"})");
    core.json = R"({"buildNumber":"8"})";
    EXPECT_EQ(first.toJSONString(), R"({"buildNumber":"8"})");
    EXPECT_EQ(second.toJSONString(), first.toJSONString());

    // A null pointer gives empty strings. Setting the pointer later affects only the JSON, because
    // the other values were already copied from null.
    OXSDKBuildInformation detached(nullptr);
    EXPECT_EQ(detached.buildNumber(), "");
    EXPECT_EQ(detached.toJSONString(), "");
    detached.setBuildInformationPtr(&core);
    EXPECT_EQ(detached.toJSONString(), R"({"buildNumber":"8"})");
    EXPECT_EQ(detached.buildNumber(), "") << "the copies were made at creation";
}

TEST(NSURL_OXURLParsing, QueryPartsBecomeNamesAndValues) {
    using Parameters = std::map<std::string, std::string>;
    struct Case {
        const char* url;
        std::optional<Parameters> parameters;
    };
    // std::nullopt means the URL has no query, which includes a '?' that sits inside the fragment.
    // A repeated name keeps its last value, and '=' padding inside a value is kept. A pair with no
    // '=' is dropped whole, and so is a pair with an escape that can't be unescaped. A lone '?'
    // gives an empty dictionary. Empty pieces between '&' are skipped, but "=" gives an empty name
    // and value. Names are unescaped as well as values.
    const Case cases[] = {
        {"https://example.com/p?a=1&b=x%20y", Parameters{{"a", "1"}, {"b", "x y"}}},
        {"https://example.com/p", std::nullopt},
        {"https://example.com/p?a=1&a=2", Parameters{{"a", "2"}}},
        {"https://example.com/p?t=YQ==", Parameters{{"t", "YQ=="}}},
        {"https://example.com/p?a=1#top", Parameters{{"a", "1"}}},
        {"https://example.com/p#top?a=1", std::nullopt},
        {"https://example.com/p?a&b=2", Parameters{{"b", "2"}}},
        {"https://example.com/p?a=%zz&b=2&%zz=3", Parameters{{"b", "2"}}},
        {"https://example.com/p?a=%C3%28&b=2", Parameters{{"b", "2"}}},
        {"https://example.com/p?", Parameters{}},
        {"https://example.com/p?&&=&c=", Parameters{{"", ""}, {"c", ""}}},
        {"https://example.com/p?n%61me=v%3Dw", Parameters{{"name", "v=w"}}},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<NSURL> url = NSURL::URLWithString(c.url);
        ASSERT_NE(url, nullptr) << c.url;
        // The result is optional so that "no query" can be told apart from an empty query.
        const std::optional<NSDictionary> parameters = NSURL_OXURLParsing::URLPatameters(*url);
        ASSERT_EQ(parameters.has_value(), c.parameters.has_value()) << c.url;
        if (!parameters) {
            continue;
        }
        Parameters found;
        for (const auto& [name, value] : *parameters) {
            // Values are held as std::any, so a non-string value is turned into a marker that
            // makes the comparison fail visibly.
            const auto* text = std::any_cast<std::string>(&value);
            found[name] = text != nullptr ? *text : "(not a string)";
        }
        EXPECT_EQ(found, *c.parameters) << c.url;
    }
}

}  // namespace
