// package_install.h - the package tree laid out in a sandbox by the build's
// own install rules, the way the end-to-end tests lay it out, under a chosen
// umask.
#ifndef TESTS_PACKAGE_PACKAGE_INSTALL_H
#define TESTS_PACKAGE_PACKAGE_INSTALL_H

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace package_test {

constexpr const char kTarget[] = "/var/packages/Lintavo/target";

// Runs `cmake --install` of the build with the prefix kTarget in `box`, under
// the umask `mask`.  Adds a test failure, with what cmake printed, when the
// install fails; returns whether it succeeded.
inline bool Install(sandbox::Sandbox &box, mode_t mask)
{
    const std::string output = sandbox::Sandbox::Scratch() + "/install.out";
    sandbox::RunOptions options;
    options.env = {"PATH=/usr/bin:/bin"};
    options.output_file = output;
    const mode_t saved = umask(mask);
    const int status = box.Run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", kTarget}, options);
    umask(saved);
    EXPECT_EQ(status, 0) << box.ReadFile(output);
    return status == 0;
}

}  // namespace package_test

#endif  // TESTS_PACKAGE_PACKAGE_INSTALL_H
