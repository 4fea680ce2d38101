#include "common/network/HTTPResponse.h"

#include "common/core/CLibraryWrappers.h"
#include "common/network/HeaderField.h"

#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

namespace ovrix::common_code {

namespace {

time_t parseDate(const std::unordered_map<std::string, std::string>& headerFields) {
    auto field = HeaderField::Date.findIn(headerFields);
    if (field == headerFields.end()) {
        return -1;
    }
    // The terminator makes a date that is cut short run into the end of the text, which the
    // reader reports as end of input rather than as a failure.
    std::istringstream in(field->second + "\n");
    // Day and month names are English whatever the process locale.
    in.imbue(std::locale::classic());
    std::tm time{};
    in >> std::get_time(&time, "%a, %d %b %Y %H:%M:%S GMT");
    if (in.fail() || in.eof()) {
        return -1;
    }
    std::string rest;
    std::getline(in, rest);
    if (rest.find_first_not_of(' ') != std::string::npos) {
        return -1;
    }
    return ox_timegm(&time);
}

}  // namespace

HTTPResponse::HTTPResponse(long statusCode, std::unordered_map<std::string, std::string>& headerFields,
                           std::shared_ptr<ResponseBody> body)
    : statusCode(statusCode),
      duration(0.0),
      date(parseDate(headerFields)),
      responseType(body ? body->getResponseType() : ResponseBody::OtherResponse),
      body(std::move(body)) {}

}  // namespace ovrix::common_code
