// The entry points of the core double: the calls of kolvcore.h and the
// bridge of the sdk double.  Each takes the process's one PlatformDouble,
// one call at a time, and lets no exception out.

#include <exception>
#include <mutex>

#include "die.h"
#include "kolvcore.h"
#include "platform_double.h"
#include "sdk_bridge.h"

namespace {

using testdouble::PlatformDouble;

std::mutex g_mutex;
PlatformDouble *g_double = nullptr;  // null outside the life of g_instance

// Made when the library is loaded, so a process without a scenario stops
// at once; ended at normal process end, which writes the exit line.
class Instance {
public:
    Instance() { g_double = &double_; }
    ~Instance() { g_double = nullptr; }

private:
    PlatformDouble double_;
};

Instance g_instance;

template <typename Call>
auto Serve(const char *name, Call call) noexcept
{
    try {
        std::lock_guard<std::mutex> hold(g_mutex);
        if (g_double == nullptr) {
            testdouble::Die("called outside the life of the double:", name);
        }
        return call(*g_double);
    } catch (const std::exception &error) {
        testdouble::Die(name, error.what());
    } catch (...) {
        testdouble::Die(name, "threw");
    }
}

}  // namespace

extern "C" {

SzList *NUCLSzListAlloc(int size)
{
    return Serve("NUCLSzListAlloc", [&](PlatformDouble &d) { return d.ListAlloc(size); });
}

const char *NUCLSzListGet(const SzList *list, int index)
{
    return Serve("NUCLSzListGet", [&](PlatformDouble &d) { return d.ListGet(list, index); });
}

void NUCLSzListFree(SzList *list)
{
    Serve("NUCLSzListFree", [&](PlatformDouble &d) { d.ListFree(list); });
}

int NUCLFileLockTimeByFile(const char *path, int mode, int wait, int *fd)
{
    return Serve("NUCLFileLockTimeByFile",
                 [&](PlatformDouble &d) { return d.Lock(path, mode, wait, fd); });
}

int NUCLFileUnlockByFile(int fd)
{
    return Serve("NUCLFileUnlockByFile", [&](PlatformDouble &d) { return d.Unlock(fd); });
}

int NUCLExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4)
{
    return Serve("NUCLExec",
                 [&](PlatformDouble &d) { return d.Exec(path, a1, a2, a3, a4); });
}

unsigned int NUCLErrGet(void)
{
    return Serve("NUCLErrGet", [&](PlatformDouble &d) { return d.ErrGet(); });
}

const char *NUCLErrorGetFile(void)
{
    return Serve("NUCLErrorGetFile", [&](PlatformDouble &d) { return d.ErrorGetFile(); });
}

int NUCLErrorGetLine(void)
{
    return Serve("NUCLErrorGetLine", [&](PlatformDouble &d) { return d.ErrorGetLine(); });
}

int testdouble_KOLVShareEnum(SzList **list, int flags)
{
    return Serve("KOLVShareEnum", [&](PlatformDouble &d) { return d.ShareEnum(list, flags); });
}

int testdouble_KOLVShareGet(const char *name, KOLVShare **share)
{
    return Serve("KOLVShareGet", [&](PlatformDouble &d) { return d.ShareGet(name, share); });
}

void testdouble_KOLVShareFree(KOLVShare *share)
{
    Serve("KOLVShareFree", [&](PlatformDouble &d) { d.ShareFree(share); });
}

}  // extern "C"
