#pragma once

// Test suites that talk TLS to the stand-in: a throwaway CA and server
// certificates, trusted through SSL_CERT_FILE before this process's first TLS
// set-up (which reads it once).

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"

namespace cvtest {

class TrustedPkiTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_pki = new TestPki;
        std::string error;
        ASSERT_TRUE(MakeTestPki(s_dir->Path(), s_pki, &error)) << error;
        ::setenv("SSL_CERT_FILE", s_pki->caFile.c_str(), 1);
        ::unsetenv("CORVANTIS_INSECURE_TLS");
    }
    static void TearDownTestSuite() {
        delete s_pki;
        delete s_dir;
        s_pki = nullptr;
        s_dir = nullptr;
    }

    static inline TempDir* s_dir = nullptr;
    static inline TestPki* s_pki = nullptr;
};

}  // namespace cvtest
