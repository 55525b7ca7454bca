// die.h - how the double gives up: a test that goes on with a double that
// cannot do what its scenario says would pass for the wrong reason.
#ifndef TESTDOUBLE_DIE_H
#define TESTDOUBLE_DIE_H

namespace testdouble {

// Writes "testdouble: MESSAGE DETAIL" to stderr and aborts the process.
// Allocates nothing, so it serves when memory ran out too.
[[noreturn]] void Die(const char *message, const char *detail = "");

}  // namespace testdouble

#endif  // TESTDOUBLE_DIE_H
