// last_error.cpp - the last error: code, source file and line, one per thread.

#include "kolvcore_internal.h"

namespace {

struct LastError {
    unsigned int code;
    const char *file;
    int line;
};

thread_local LastError last_error = {0, "", 0};

}  // namespace

void NUCLErrorSet(unsigned int code, const char *file, int line)
{
    last_error.code = code;
    last_error.file = file != nullptr ? file : "";
    last_error.line = line;
}

unsigned int NUCLErrGet(void)
{
    return last_error.code;
}

const char *NUCLErrorGetFile(void)
{
    return last_error.file;
}

int NUCLErrorGetLine(void)
{
    return last_error.line;
}
