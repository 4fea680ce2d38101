#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <utility>

namespace ovrix::common_code {

// Splits one raw header line into name and value. A line without a colon is a status line
// and gets the name "status-line". Only the first line of the input is looked at.
class HeaderLineParser {
public:
    static constexpr const char* kStatusLineName = "status-line";

    static std::pair<std::string, std::string> parseLine(char* data, size_t size);
    static std::pair<std::string, std::string> parseLine(const std::string& line);
    static std::pair<std::string, std::string> parse(std::istream& stream);

    // The work of parse. The value loses its trailing blanks, carriage returns and line feeds,
    // then its leading spaces, but only when it holds something else: a value made only of those
    // stays as it is. Returns whether the value held something else.
    static bool split(std::istream& stream, std::string& name, std::string& value);
};

}  // namespace ovrix::common_code
