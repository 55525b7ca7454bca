// handles.h - the names the record of calls gives the lists or the records
// the double made: L1, L2, ... or R1, R2, ... in the order of making.
#ifndef TESTDOUBLE_HANDLES_H
#define TESTDOUBLE_HANDLES_H

#include <cstddef>
#include <string>
#include <unordered_map>

namespace testdouble {

class Handles {
public:
    explicit Handles(char prefix) : prefix_(prefix) {}

    // Names a block just made.
    void Add(const void *block);
    // True while `block` was made and not yet released.
    bool Holds(const void *block) const;
    // Forgets a block about to be released.
    void Remove(const void *block);
    // The blocks made and not released.
    std::size_t Live() const { return ids_.size(); }

    // Appends "null" for null, the name of a held block, or "?".
    void AppendName(std::string &out, const void *block) const;

private:
    char prefix_;
    unsigned long next_id_ = 1;
    std::unordered_map<const void *, unsigned long> ids_;
};

}  // namespace testdouble

#endif  // TESTDOUBLE_HANDLES_H
