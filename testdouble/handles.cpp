#include "handles.h"

namespace testdouble {

void Handles::Add(const void *block)
{
    ids_[block] = next_id_++;
}

bool Handles::Holds(const void *block) const
{
    return ids_.count(block) != 0;
}

void Handles::Remove(const void *block)
{
    ids_.erase(block);
}

void Handles::AppendName(std::string &out, const void *block) const
{
    if (block == nullptr) {
        out += "null";
        return;
    }
    const auto found = ids_.find(block);
    if (found == ids_.end()) {
        out += '?';
        return;
    }
    out += prefix_;
    out += std::to_string(found->second);
}

}  // namespace testdouble
