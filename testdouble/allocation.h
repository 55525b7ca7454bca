// allocation.h - the double's own allocations: lists, records and their texts
// are plain heap blocks, so memory checkers watch how the tool uses them.
#ifndef TESTDOUBLE_ALLOCATION_H
#define TESTDOUBLE_ALLOCATION_H

#include <cstddef>
#include <optional>
#include <string>

namespace testdouble {

// malloc() that dies instead of returning null; `size` 0 gives a 1-byte block.
void *Allocate(std::size_t size);

// A NUL-terminated heap copy of `text`, to be released with free().
char *CopyText(const std::string &text);

// The same, or null for a null text.
char *CopyText(const std::optional<std::string> &text);

}  // namespace testdouble

#endif  // TESTDOUBLE_ALLOCATION_H
