/*
 * Returns the configured interpreter path when the build defines OVRIX_PYTHON3, else "python3".
 */
#include "tests/support/Python3.h"

namespace ovrix::test {

const char* python3Command() {
#ifdef OVRIX_PYTHON3
    return OVRIX_PYTHON3;
#else
    return "python3";
#endif
}

}  // namespace ovrix::test
