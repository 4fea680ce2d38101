#pragma once

// A fixture whose tests run with an OpenGL ES 3 EAGL context current on the test's thread. One
// context serves a test suite (making one costs a tenth of a second under the sanitizers); each
// test makes it current and leaves none current. Where no context can be made, the tests skip
// and say why.

#include "platform/compat/eagl/EAGL.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovrix::test {

class GlesContextFixture : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    static const std::shared_ptr<EAGLContext>& suiteContext();
};

}  // namespace ovrix::test
