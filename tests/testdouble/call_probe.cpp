// A program linked against the test double that makes the calls a test
// names in its one argument:
//   walk    the tool's walk: lock, list, enumerate, look up every item,
//           release, reload, unlock, reading the last error after a failure
//   leak    the same walk without the two releases
//   misuse  calls with pointers the double did not make or has released
#include <cstring>

#include "kolvcore.h"
#include "kolvsdk.h"

namespace {

void ReadLastError()
{
    NUCLErrGet();
    NUCLErrorGetFile();
    NUCLErrorGetLine();
}

void Walk(bool release)
{
    int fd = -1;
    if (NUCLFileLockTimeByFile("/run/lock/probe", 1, 30, &fd) == 0) {
        ReadLastError();
        return;
    }
    SzList *list = NUCLSzListAlloc(4);
    KOLVShare *share = nullptr;
    if (list == nullptr) {
        ReadLastError();
    } else if (KOLVShareEnum(&list, 0x0A07) < 0) {
        ReadLastError();
    } else {
        for (int i = 0; i < list->count; ++i) {
            const char *item = NUCLSzListGet(list, i);
            if (item == nullptr || KOLVShareGet(item, &share) < 0) {
                ReadLastError();
                break;
            }
        }
        if (NUCLExec("/bin/control", "reload", "", nullptr, nullptr) < 0) {
            ReadLastError();
        }
    }
    if (release) {
        NUCLSzListFree(list);
        KOLVShareFree(share);
    }
    if (NUCLFileUnlockByFile(fd) == 0) {
        ReadLastError();
    }
}

void Misuse()
{
    SzList *list = NUCLSzListAlloc(0);
    NUCLSzListFree(list);
    NUCLSzListFree(list);
    NUCLSzListGet(list, 0);
    KOLVShareEnum(&list, 1);
    KOLVShare own = {nullptr, nullptr, nullptr};
    KOLVShare *share = &own;
    KOLVShareGet("a", &share);
    KOLVShare *none = nullptr;
    if (KOLVShareGet("nowhere", &none) < 0) {
        ReadLastError();
    }
    KOLVShareFree(nullptr);
    KOLVShareFree(share);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "walk") == 0 || std::strcmp(mode, "leak") == 0) {
        Walk(std::strcmp(mode, "walk") == 0);
    } else if (std::strcmp(mode, "misuse") == 0) {
        Misuse();
    } else {
        return 2;
    }
    return 0;
}
