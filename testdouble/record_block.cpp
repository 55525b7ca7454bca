#include "record_block.h"

#include <cstdlib>
#include <type_traits>

#include "allocation.h"

namespace testdouble {

namespace {

static_assert(std::is_standard_layout<RecordBlock>::value, "the head is at the record's address");

void FreeMembers(RecordBlock *record)
{
    std::free(record->head.name);
    if (!record->shared_path) {
        std::free(record->head.path);
    }
}

}  // namespace

RecordBlock *NewRecord()
{
    RecordBlock *record = static_cast<RecordBlock *>(Allocate(sizeof(RecordBlock)));
    record->head.name = nullptr;
    record->head.reserved = nullptr;
    record->head.path = nullptr;
    record->shared_path = false;
    return record;
}

RecordBlock *AsRecord(KOLVShare *head)
{
    return reinterpret_cast<RecordBlock *>(head);
}

void FillRecord(RecordBlock *record, char *name, char *path, bool shared_path)
{
    FreeMembers(record);
    record->head.name = name;
    record->head.path = path;
    record->shared_path = shared_path;
}

void DeleteRecord(RecordBlock *record)
{
    FreeMembers(record);
    std::free(record);
}

}  // namespace testdouble
