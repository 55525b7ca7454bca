#include "platform_double.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "die.h"
#include "list_block.h"
#include "allocation.h"
#include "record_block.h"

namespace testdouble {

namespace {

// The last errors the double raises of its own accord.
constexpr unsigned int kBadArgument = 0x0016;  // null or unknown pointer, index out of range
constexpr unsigned int kNoSuchFolder = 0x0404;
constexpr const char kErrorFile[] = "testdouble";

std::string ScenarioPath()
{
    const char *path = std::getenv("KOLV_TEST_DOUBLE");
    if (path == nullptr || *path == '\0') {
        Die("KOLV_TEST_DOUBLE is not set to a scenario file");
    }
    return path;
}

// The whole content of the file at `path`; dies when it cannot be read.
std::string ReadFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Die("cannot open the scenario", path.c_str());
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Die("cannot read the scenario", path.c_str());
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

Script ReadScript(const std::string &path)
{
    Script script;
    std::string error;
    if (!ParseScript(ReadFile(path), &script, &error)) {
        Die("bad scenario:", (path + ": " + error).c_str());
    }
    return script;
}

}  // namespace

PlatformDouble::PlatformDouble()
    : path_(ScenarioPath()),
      script_(ReadScript(path_)),
      folders_(script_),
      log_(path_ + ".calls"),
      error_(script_.error)
{
}

PlatformDouble::~PlatformDouble()
{
    log_.Write("exit lists=" + std::to_string(lists_.Live()) +
               " records=" + std::to_string(records_.Live()) + "\n");
}

bool PlatformDouble::Fails(Call call)
{
    const std::int64_t n = ++calls_[static_cast<int>(call)];
    const auto failure = script_.failures.find({call, n});
    if (failure == script_.failures.end()) {
        return false;
    }
    error_ = failure->second;
    return true;
}

void PlatformDouble::Raise(unsigned int code, int line)
{
    error_.code = code;
    error_.file = kErrorFile;
    error_.line = line;
}

void PlatformDouble::Write()
{
    log_.Write(line_.End());
}

void PlatformDouble::Release(SzList *list)
{
    if (lists_.Holds(list)) {
        lists_.Remove(list);
        DeleteList(AsList(list));
    }
}

SzList *PlatformDouble::ListAlloc(int size)
{
    line_.Begin("NUCLSzListAlloc").Int(size);
    SzList *list = MakeList(size);
    line_.Arrow().Handle(lists_, list);
    Write();
    return list;
}

SzList *PlatformDouble::MakeList(int size)
{
    if (Fails(Call::kListAlloc)) {
        return nullptr;
    }
    if (size < 0) {
        Raise(kBadArgument, __LINE__);
        return nullptr;
    }
    ListBlock *list = NewList(size);
    lists_.Add(list);
    return &list->head;
}

const char *PlatformDouble::ListGet(const SzList *list, int index)
{
    line_.Begin("NUCLSzListGet").Handle(lists_, list).Int(index);
    const char *item = Item(list, index);
    line_.Arrow().Text(item);
    Write();
    return item;
}

const char *PlatformDouble::Item(const SzList *list, int index)
{
    if (Fails(Call::kListGet)) {
        return nullptr;
    }
    if (!lists_.Holds(list)) {
        Raise(kBadArgument, __LINE__);
        return nullptr;
    }
    const char *item = ItemAt(AsList(list), index);
    if (item == nullptr) {
        Raise(kBadArgument, __LINE__);
    }
    return item;
}

void PlatformDouble::ListFree(SzList *list)
{
    line_.Begin("NUCLSzListFree").Handle(lists_, list);
    Write();
    Release(list);
}

int PlatformDouble::Lock(const char *path, int mode, int wait, int *fd)
{
    line_.Begin("NUCLFileLockTimeByFile").Text(path).Int(mode).Int(wait).IntAt(fd);
    const int result = TakeLock(fd);
    line_.Arrow().Int(result).IntAt(fd);
    Write();
    return result;
}

int PlatformDouble::TakeLock(int *fd)
{
    if (Fails(Call::kLock)) {
        return 0;
    }
    if (fd == nullptr) {
        Raise(kBadArgument, __LINE__);
        return 0;
    }
    *fd = script_.lock_fd;
    return script_.lock_result;
}

int PlatformDouble::Unlock(int fd)
{
    line_.Begin("NUCLFileUnlockByFile").Int(fd);
    const int result = Fails(Call::kUnlock) ? 0 : script_.unlock_result;
    line_.Arrow().Int(result);
    Write();
    return result;
}

int PlatformDouble::Exec(const char *path, const char *a1, const char *a2, const char *a3,
                         const char *a4)
{
    line_.Begin("NUCLExec").Text(path).Text(a1).Text(a2).Text(a3).Text(a4);
    const int result = Fails(Call::kExec) ? -1 : script_.exec_result;
    line_.Arrow().Int(result);
    Write();
    return result;
}

unsigned int PlatformDouble::ErrGet()
{
    line_.Begin("NUCLErrGet").Arrow().Hex(error_.code);
    Write();
    return error_.code;
}

const char *PlatformDouble::ErrorGetFile()
{
    line_.Begin("NUCLErrorGetFile").Arrow().Text(error_.file.c_str());
    Write();
    return error_.file.c_str();
}

int PlatformDouble::ErrorGetLine()
{
    line_.Begin("NUCLErrorGetLine").Arrow().Int(error_.line);
    Write();
    return error_.line;
}

int PlatformDouble::ShareEnum(SzList **holder, int flags)
{
    line_.Begin("KOLVShareEnum")
        .Handle(lists_, holder == nullptr ? nullptr : *holder)
        .Hex(static_cast<unsigned int>(flags));
    const int result = Enumerate(holder);
    line_.Arrow().Int(result).Handle(lists_, holder == nullptr ? nullptr : *holder);
    Write();
    return result;
}

int PlatformDouble::Enumerate(SzList **holder)
{
    if (Fails(Call::kShareEnum)) {
        if (holder != nullptr && script_.enum_fail_null) {
            Release(*holder);
            *holder = nullptr;
        }
        return -1;
    }
    if (holder == nullptr || !lists_.Holds(*holder)) {
        Raise(kBadArgument, __LINE__);
        return -1;
    }
    const std::int32_t count = folders_.Count();
    char **items = nullptr;
    if (count > 0) {
        items = static_cast<char **>(Allocate(sizeof(char *) * static_cast<std::size_t>(count)));
        for (std::int32_t i = 0; i < count; ++i) {
            items[i] = CopyText(folders_.Item(i));
        }
    }
    ListBlock *list = AsList(*holder);
    if (!script_.enum_keep) {
        ListBlock *fresh = NewList(0);
        lists_.Add(fresh);
        Release(*holder);
        list = fresh;
    }
    PutItems(list, items, count);
    if (script_.count) {
        list->head.count = *script_.count;
    }
    *holder = &list->head;
    return script_.enum_result;
}

int PlatformDouble::ShareGet(const char *name, KOLVShare **holder)
{
    line_.Begin("KOLVShareGet")
        .Text(name)
        .Handle(records_, holder == nullptr ? nullptr : *holder);
    const int result = Lookup(name, holder);
    line_.Arrow().Int(result).Handle(records_, holder == nullptr ? nullptr : *holder);
    Write();
    return result;
}

int PlatformDouble::Lookup(const char *name, KOLVShare **holder)
{
    if (Fails(Call::kShareGet)) {
        return -1;
    }
    if (holder == nullptr || (*holder != nullptr && !records_.Holds(*holder))) {
        Raise(kBadArgument, __LINE__);
        return -1;
    }
    FolderRef ref;
    if (name == nullptr || !folders_.Find(name, &ref)) {
        Raise(kNoSuchFolder, __LINE__);
        return -1;
    }
    char *record_name = nullptr;
    char *record_path = nullptr;
    const bool bulk = ref.folder == nullptr;
    if (bulk) {
        record_name = CopyText(Folders::BulkName(ref.bulk));
        record_path = folders_.BulkPath();
    } else {
        record_name = CopyText(ref.folder->name);
        record_path = CopyText(ref.folder->path);
    }
    RecordBlock *record = *holder == nullptr ? nullptr : AsRecord(*holder);
    if (record == nullptr || script_.record_replace) {
        RecordBlock *fresh = NewRecord();
        records_.Add(fresh);
        if (record != nullptr) {
            records_.Remove(record);
            DeleteRecord(record);
        }
        record = fresh;
    }
    FillRecord(record, record_name, record_path, bulk);
    *holder = &record->head;
    return 0;
}

void PlatformDouble::ShareFree(KOLVShare *share)
{
    line_.Begin("KOLVShareFree").Handle(records_, share);
    Write();
    if (records_.Holds(share)) {
        records_.Remove(share);
        DeleteRecord(AsRecord(share));
    }
}

}  // namespace testdouble
