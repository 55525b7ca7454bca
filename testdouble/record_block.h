// record_block.h - the double's folder record: the public members first,
// then what the double needs to release it.
#ifndef TESTDOUBLE_RECORD_BLOCK_H
#define TESTDOUBLE_RECORD_BLOCK_H

#include "kolvsdk.h"

namespace testdouble {

struct RecordBlock {
    KOLVShare head;    // the caller's view; must stay the first member
    bool shared_path;  // head.path is a bulk folder's, not the record's own
};

// A record with null members.
RecordBlock *NewRecord();

// The record behind a head that NewRecord() made.
RecordBlock *AsRecord(KOLVShare *head);

// Makes `name` and `path` (heap texts or null; `path` not the record's own
// when `shared_path`) the record's members, releasing the ones it had.
void FillRecord(RecordBlock *record, char *name, char *path, bool shared_path);

// Releases the record and the texts it owns.
void DeleteRecord(RecordBlock *record);

}  // namespace testdouble

#endif  // TESTDOUBLE_RECORD_BLOCK_H
