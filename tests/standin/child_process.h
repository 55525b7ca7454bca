// child_process.h - runs a piece of a test in a forked child process.
//
// The shares registry is read once per process and then kept, so a test that
// needs a registry of its own runs its calls in a child, which starts without
// one.  The child inherits the sandbox of the test; it hands its findings back
// as texts, and the test checks them.
#ifndef TESTS_STANDIN_CHILD_PROCESS_H
#define TESTS_STANDIN_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

namespace standin_test {

using Texts = std::vector<std::string>;

// Runs `body` in a child and returns the texts it returned.  A child that does
// not end normally with status 0 (valgrind, say, found an error in it) adds a
// test failure.
Texts RunInChild(const std::function<Texts()> &body);

}  // namespace standin_test

#endif  // TESTS_STANDIN_CHILD_PROCESS_H
