#include "call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "die.h"

namespace testdouble {

CallLog::CallLog(const std::string &path)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
{
    if (fd_ < 0) {
        Die("cannot open the record of calls", path.c_str());
    }
}

CallLog::~CallLog()
{
    close(fd_);
}

void CallLog::Write(const std::string &line)
{
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = write(fd_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Die("cannot write the record of calls:", std::strerror(errno));
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace testdouble
