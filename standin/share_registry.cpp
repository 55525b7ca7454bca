// share_registry.cpp - reads the registry of shared folders once, keeps the
// file's text, views of each folder's name and path into it, and an index of
// the folders by name.

#include "share_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "kolvcore_internal.h"

namespace standin {
namespace {

constexpr const char kRegistryPath[] = "/etc/kolv/shares";
// So that the folders, at most one a byte, fit the string list's 32-bit count.
constexpr size_t kMaxRegistryBytes = INT32_MAX;

std::mutex registry_mutex;
// Set once, under the mutex; read without it, since every lookup reads it.
std::atomic<const ShareRegistry *> loaded_registry{nullptr};

// Closes the descriptor on every way out of ReadText.
struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

// Reads the whole registry file into *text.
bool ReadText(std::string *text)
{
    const int fd = open(kRegistryPath, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            STANDIN_RAISE(kErrRegistryMissing);
        } else {
            STANDIN_RAISE(kErrRegistryRead);
        }
        return false;
    }
    const FileCloser closer{fd};
    struct stat st = {};
    if (fstat(fd, &st) == 0 && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= kMaxRegistryBytes) {
        text->reserve(static_cast<size_t>(st.st_size));
    }
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            STANDIN_RAISE(kErrRegistryRead);
            return false;
        }
        if (text->size() + static_cast<size_t>(got) > kMaxRegistryBytes) {
            STANDIN_RAISE(kErrTooLarge);
            return false;
        }
        text->append(chunk, static_cast<size_t>(got));
    }
}

// The slot of registry.by_name that holds the folder called `name`, or the
// empty one where it would go.
size_t Slot(const ShareRegistry &registry, std::string_view name)
{
    const size_t mask = registry.by_name.size() - 1;
    size_t slot = std::hash<std::string_view>()(name) & mask;
    while (registry.by_name[slot] != 0 && registry.shares[registry.by_name[slot] - 1].name != name) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

// Cuts registry->text into folders and indexes them by name.
bool ParseText(ShareRegistry *registry)
{
    const std::string_view text = registry->text;
    if (text.find('\0') != std::string_view::npos) {
        STANDIN_RAISE(kErrRegistryFormat);
        return false;
    }
    // A folder a line, the last line perhaps without its LF.
    registry->shares.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();  // the last line may lack its LF
        }
        const std::string_view line = text.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            STANDIN_RAISE(kErrRegistryFormat);
            return false;
        }
        registry->shares.push_back(Share{line.substr(0, tab), line.substr(tab + 1)});
        registry->name_bytes += tab + 1;
        start = end + 1;
    }
    size_t slots = 2;
    while (slots < 2 * registry->shares.size()) {
        slots *= 2;
    }
    registry->by_name.assign(slots, 0);
    for (size_t i = 0; i < registry->shares.size(); ++i) {
        const size_t slot = Slot(*registry, registry->shares[i].name);
        if (registry->by_name[slot] == 0) {  // a later folder of a name is never found
            registry->by_name[slot] = static_cast<uint32_t>(i + 1);
        }
    }
    return true;
}

// The registry, or null with the last error set.
const ShareRegistry *ReadRegistry()
{
    try {
        auto registry = std::make_unique<ShareRegistry>();
        if (!ReadText(&registry->text) || !ParseText(registry.get())) {
            return nullptr;
        }
        return registry.release();
    } catch (const std::bad_alloc &) {
        STANDIN_RAISE(kErrNoMemory);
        return nullptr;
    }
}

// Gives the registry's memory back when the library is unloaded or the
// process exits, so that valgrind sees every block freed.
__attribute__((destructor)) void ReleaseLoadedRegistry()
{
    const std::lock_guard<std::mutex> hold(registry_mutex);
    delete loaded_registry.exchange(nullptr);
}

}  // namespace

const ShareRegistry *LoadedShareRegistry()
{
    const ShareRegistry *registry = loaded_registry.load(std::memory_order_acquire);
    if (registry != nullptr) {
        return registry;
    }
    const std::lock_guard<std::mutex> hold(registry_mutex);
    registry = loaded_registry.load(std::memory_order_relaxed);
    if (registry == nullptr) {
        registry = ReadRegistry();
        loaded_registry.store(registry, std::memory_order_release);
    }
    return registry;
}

const Share *FindShare(const ShareRegistry &registry, std::string_view name)
{
    const uint32_t found = registry.by_name[Slot(registry, name)];
    return found == 0 ? nullptr : &registry.shares[found - 1];
}

}  // namespace standin
