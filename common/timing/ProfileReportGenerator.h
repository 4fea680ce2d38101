#pragma once

#include <string>

namespace ovrix::sdk_core {

class ProfilingStore;

// Turns what a profiling store collected into a report of the generator's own making.
class ProfileReportGenerator {
public:
    virtual ~ProfileReportGenerator() = default;
    virtual std::string generateReport(const ProfilingStore& store) const = 0;
};

}  // namespace ovrix::sdk_core
