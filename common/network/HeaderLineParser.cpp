/*
 * Splits one raw header line into name and value at its first colon, so "Host: a:80" gives "Host"
 * and "a:80". A line without a colon is a status line, its whole text the value under
 * kStatusLineName. The name stays as written.
 */
#include "common/network/HeaderLineParser.h"

#include <sstream>

namespace ovrix::common_code {

std::pair<std::string, std::string> HeaderLineParser::parseLine(char* data, size_t size) {
    if (size == 0 || data == nullptr) {
        return {};
    }
    std::istringstream stream(std::string(data, size));
    return parse(stream);
}

std::pair<std::string, std::string> HeaderLineParser::parseLine(const std::string& line) {
    if (line.empty()) {
        return {};
    }
    std::istringstream stream(line);
    return parse(stream);
}

std::pair<std::string, std::string> HeaderLineParser::parse(std::istream& stream) {
    std::pair<std::string, std::string> field;
    split(stream, field.first, field.second);
    return field;
}

bool HeaderLineParser::split(std::istream& stream, std::string& name, std::string& value) {
    std::string line;
    std::getline(stream, line);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        name = kStatusLineName;
        value = std::move(line);
    } else {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
    }
    // A blank value, e.g. "X-Empty:   \r", gives false; name and untrimmed value are still set,
    // and parse returns them as they are.
    const size_t last = value.find_last_not_of(" \r\n");
    if (last == std::string::npos) {
        return false;
    }
    value.erase(last + 1);
    value.erase(0, value.find_first_not_of(' '));
    return true;
}

}  // namespace ovrix::common_code
