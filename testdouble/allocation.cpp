#include "allocation.h"

#include <cstdlib>
#include <cstring>

#include "die.h"

namespace testdouble {

void *Allocate(std::size_t size)
{
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        Die("out of memory");
    }
    return block;
}

char *CopyText(const std::string &text)
{
    char *copy = static_cast<char *>(Allocate(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *CopyText(const std::optional<std::string> &text)
{
    return text ? CopyText(*text) : nullptr;
}

}  // namespace testdouble
