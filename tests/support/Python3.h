#pragma once

namespace ovrix::test {

// The python3 interpreter that tests run, by the path it resolves to (tests/CMakeLists.txt) rather
// than by PATH, where a version manager's shim script runs before every start of the interpreter
// and takes several times as long as the interpreter's own start; "python3" where configuration
// found none.
const char* python3Command();

}  // namespace ovrix::test
