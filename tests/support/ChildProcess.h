#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ovrix::test {

// Work that a test runs in a fresh process of its own test executable: the test starts the
// executable again with OVRIX_TEST_CHILD naming the work, and the test main runs that work
// instead of the tests (tests/support/TestMain.cpp). A fresh process starts from nothing any
// earlier test did: no allocation history, no process-wide state.
//
// Register the work at namespace scope of a test file:
//   const ovrix::test::ChildWork kWork("name", [] { ...; return 0; });
class ChildWork {
public:
    using Main = int (*)();
    ChildWork(const char* name, Main main);
};

// Runs the registered work `name` when there is one and returns its exit status; 2 for a name
// nothing registered.
int runChildWork(const std::string& name);

// Starts this executable again for the work `name`, with `environment` ("NAME=value" entries)
// added to this process's (replacing entries of the same name), and waits for it: its exit
// status, or -1 when it could not be started, ended by a signal or ran past `limit` (it is then
// killed; the limit guards against a hang only). A failure is also reported to the running test.
int runInChildProcess(const std::string& name, const std::vector<std::string>& environment,
                      std::chrono::seconds limit);

}  // namespace ovrix::test
