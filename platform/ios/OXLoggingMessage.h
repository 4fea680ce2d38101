#pragma once

// A notice for the developer, written to the system log by OXLoggingCore: a caption, a main
// part, body lines and a footer. Properties are atomic, as Objective-C's are by default; nil
// texts are written "(null)".

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class OXLoggingMessage : public virtual NSObject {
public:
    // The notice of `type`: 0 a missing location-permission text, 2 disabled deallocation
    // monitoring, 3 a second view object made while the first one lives; nil for other types.
    static std::shared_ptr<OXLoggingMessage> loggingMessageForType(NSUInteger type);

    std::optional<std::string> caption() const;
    void setCaption(std::optional<std::string> caption);
    std::optional<std::string> mainPart() const;
    void setMainPart(std::optional<std::string> mainPart);
    std::vector<std::string> bodies() const;
    void setBodies(std::vector<std::string> bodies);
    std::optional<std::string> footer() const;
    void setFooter(std::optional<std::string> footer);

private:
    std::optional<std::string> _caption;
    std::optional<std::string> _mainPart;
    std::vector<std::string> _bodies;
    std::optional<std::string> _footer;
};
