// call_log.h - the file the record of calls goes to.  Each line is written
// by one write(2) as the call happens, so that a crash keeps every line
// before it and lines of several processes do not mix.
#ifndef TESTDOUBLE_CALL_LOG_H
#define TESTDOUBLE_CALL_LOG_H

#include <string>

namespace testdouble {

class CallLog {
public:
    // Opens `path` for appending, creating it; dies when it cannot.
    explicit CallLog(const std::string &path);
    ~CallLog();
    CallLog(const CallLog &) = delete;
    CallLog &operator=(const CallLog &) = delete;

    // Appends `line`; dies when it cannot.
    void Write(const std::string &line);

private:
    int fd_;
};

}  // namespace testdouble

#endif  // TESTDOUBLE_CALL_LOG_H
