#include "die.h"

#include <cstdio>
#include <cstdlib>

namespace testdouble {

void Die(const char *message, const char *detail)
{
    std::fprintf(stderr, "testdouble: %s%s%s\n", message, *detail == '\0' ? "" : " ", detail);
    std::abort();
}

}  // namespace testdouble
