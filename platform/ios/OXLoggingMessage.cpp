/*
 * Builds developer notices from a fixed table keyed by type number, and stores each notice's
 * caption, main part, body lines and footer behind the object's recursive mutex.
 * loggingMessageForType looks up the type's row, puts the subject inside a dashed caption, copies
 * the main part and the bodies into owned strings, and closes with a dashed rule. OXLoggingCore
 * reads the parts back through the getters. Each getter returns a copy made under the lock, so a
 * reader never sees a value that a setter has only half replaced.
 */
#include "platform/ios/OXLoggingMessage.h"

#include <mutex>
#include <utility>

namespace {

// The footer of every notice built here.
constexpr char kNoticeRule[] = "--------------------------------------------------------------------------------";

// One row of the notice table. Its texts point at string literals, so every row stays valid for
// the whole program.
struct NoticeText {
    NSUInteger type;
    const char* subject;
    const char* mainPart;
    std::vector<const char*> bodies;
};

// Linear search that returns the first row with a matching type. No row has type 1, so type 1
// gives null like any unknown type.
const NoticeText* noticeText(NSUInteger type) {
    // A function-local static, built once on the first call; C++ makes that initialization
    // thread-safe.
    static const NoticeText kNotices[] = {
        {0,
         "location permission",
         "Geo augmented reality needs the user's location, but the app's Info.plist does not say why the app asks "
         "for it.",
         {"* Add the key NSLocationWhenInUseUsageDescription to the app's Info.plist.",
          "* Its text is shown to the user when the app asks for permission to use the location.",
          "* Without it the system refuses the request and no location reaches the SDK."}},
        {2,
         "deallocation monitoring",
         "Deallocation monitoring of the SDK's objects is disabled.",
         {"* SDK objects that the app keeps alive by mistake are not reported.",
          "* Enable the monitoring again while looking for objects that are never released."}},
        {3,
         "second view",
         "A second SDK view was created while the first one still exists.",
         {"* Only one SDK view can show the camera at a time.",
          "* Release the first view before creating another one, or keep using the first one."}},
    };
    for (const NoticeText& notice : kNotices) {
        if (notice.type == type) {
            return &notice;
        }
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<OXLoggingMessage> OXLoggingMessage::loggingMessageForType(NSUInteger type) {
    const NoticeText* text = noticeText(type);
    // No row, so no message. logNicelyFormattedMessage writes nothing for a null message.
    if (text == nullptr) {
        return nullptr;
    }
    auto message = std::make_shared<OXLoggingMessage>();
    // For type 3, the subject "second view" sits after the notice title and is followed by twenty
    // dashes.
    message->setCaption(std::string("-------------------- Ovrix SDK notice: ") + text->subject +
                        " --------------------");
    message->setMainPart(std::string(text->mainPart));
    // Copies each literal into an owned string, keeping the table's order.
    message->setBodies(std::vector<std::string>(text->bodies.begin(), text->bodies.end()));
    message->setFooter(std::string(kNoticeRule));
    return message;
}

std::optional<std::string> OXLoggingMessage::caption() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _caption;
}

void OXLoggingMessage::setCaption(std::optional<std::string> caption) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _caption = std::move(caption);
}

std::optional<std::string> OXLoggingMessage::mainPart() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _mainPart;
}

void OXLoggingMessage::setMainPart(std::optional<std::string> mainPart) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _mainPart = std::move(mainPart);
}

std::vector<std::string> OXLoggingMessage::bodies() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _bodies;
}

void OXLoggingMessage::setBodies(std::vector<std::string> bodies) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _bodies = std::move(bodies);
}

std::optional<std::string> OXLoggingMessage::footer() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _footer;
}

void OXLoggingMessage::setFooter(std::optional<std::string> footer) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _footer = std::move(footer);
}
