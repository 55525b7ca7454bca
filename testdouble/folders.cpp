#include "folders.h"

#include <cstdlib>
#include <cstring>

#include "allocation.h"

namespace testdouble {

namespace {

constexpr std::string_view kBulkPrefix = "bulk";

// True when `item` is a bulk item "bulkN" (N decimal, no leading zero), with
// N in *number.
bool ParseBulkItem(std::string_view item, std::int64_t *number)
{
    if (item.substr(0, kBulkPrefix.size()) != kBulkPrefix) {
        return false;
    }
    const std::string_view digits = item.substr(kBulkPrefix.size());
    if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) {
        return false;
    }
    *number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        *number = *number * 10 + (c - '0');
    }
    return true;
}

}  // namespace

Folders::Folders(const Script &script) : script_(script)
{
    for (const Folder &folder : script_.folders) {
        by_item_.emplace(folder.item, &folder);
    }
}

Folders::~Folders()
{
    std::free(bulk_path_);
}

std::int32_t Folders::Count() const
{
    return static_cast<std::int32_t>(script_.folders.size()) +
           (script_.bulk ? script_.bulk->count : 0);
}

std::string Folders::Item(std::int32_t index) const
{
    const std::size_t at = static_cast<std::size_t>(index);
    if (!script_.bulk || at < script_.bulk->position) {
        return script_.folders[at].item;
    }
    const std::size_t past_bulk = script_.bulk->position + script_.bulk->count;
    if (at < past_bulk) {
        return BulkName(static_cast<std::int32_t>(at - script_.bulk->position));
    }
    return script_.folders[at - script_.bulk->count].item;
}

bool Folders::Find(const char *item, FolderRef *ref) const
{
    const auto found = by_item_.find(item);
    if (found != by_item_.end()) {
        *ref = FolderRef{found->second, -1};
        return true;
    }
    std::int64_t number = 0;
    if (script_.bulk && ParseBulkItem(item, &number) && number < script_.bulk->count) {
        *ref = FolderRef{nullptr, static_cast<std::int32_t>(number)};
        return true;
    }
    return false;
}

std::string Folders::BulkName(std::int32_t number)
{
    return std::string(kBulkPrefix) + std::to_string(number);
}

char *Folders::BulkPath()
{
    if (bulk_path_ == nullptr) {
        const std::size_t length = static_cast<std::size_t>(script_.bulk->path_length);
        bulk_path_ = static_cast<char *>(Allocate(length + 2));
        bulk_path_[0] = '/';
        std::memset(bulk_path_ + 1, 'x', length);
        bulk_path_[length + 1] = '\0';
    }
    return bulk_path_;
}

}  // namespace testdouble
