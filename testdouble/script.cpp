#include "script.h"

#include <climits>
#include <set>
#include <stdexcept>
#include <string_view>

namespace testdouble {

namespace {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// A number's value: decimal or 0x hex, with an optional '-'.
std::int64_t ParseNumber(std::string_view field, std::int64_t min, std::int64_t max)
{
    const std::string_view whole = field;
    const bool negative = !field.empty() && field[0] == '-';
    if (negative) {
        field.remove_prefix(1);
    }
    unsigned base = 10;
    if (field.size() > 2 && field[0] == '0' && field[1] == 'x') {
        base = 16;
        field.remove_prefix(2);
    }
    if (field.empty()) {
        throw ScenarioError("not a number: " + Quoted(whole));
    }
    constexpr std::uint64_t kCap = std::uint64_t{1} << 62;  // beyond every field's range
    std::uint64_t value = 0;
    for (char c : field) {
        unsigned digit = 16;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        }
        if (digit >= base) {
            throw ScenarioError("not a number: " + Quoted(whole));
        }
        value = value * base + digit;
        if (value > kCap) {
            throw ScenarioError("number out of range: " + Quoted(whole));
        }
    }
    const std::int64_t number =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (number < min || number > max) {
        throw ScenarioError("number out of range: " + Quoted(whole));
    }
    return number;
}

// The fields of one line, read from left to right.
class Fields {
public:
    explicit Fields(std::string_view line)
    {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = line.find(' ', start);
            fields_.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
            if (fields_.back().empty()) {
                throw ScenarioError("empty field (fields are separated by one space)");
            }
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }

    std::string_view Word()
    {
        if (next_ == fields_.size()) {
            throw ScenarioError("too few fields");
        }
        return fields_[next_++];
    }
    std::int64_t Number(std::int64_t min, std::int64_t max) { return ParseNumber(Word(), min, max); }
    int Int() { return static_cast<int>(Number(INT_MIN, INT_MAX)); }
    Text TextOrNull()
    {
        const std::string_view word = Word();
        Text text;
        if (!DecodeToken(word, &text)) {
            throw ScenarioError("not a text: " + Quoted(word));
        }
        return text;
    }
    std::string NonNullText()
    {
        Text text = TextOrNull();
        if (!text) {
            throw ScenarioError("this text may not be null");
        }
        return *text;
    }
    // One of two words: true for `second`.
    bool Choice(const char *first, const char *second)
    {
        const std::string_view word = Word();
        if (word != first && word != second) {
            throw ScenarioError("expected " + std::string(first) + " or " + second + ", not " +
                                Quoted(word));
        }
        return word == second;
    }
    void End() const
    {
        if (next_ != fields_.size()) {
            throw ScenarioError("too many fields");
        }
    }

private:
    std::vector<std::string_view> fields_;
    std::size_t next_ = 0;
};

Call FailingCall(std::string_view name)
{
    static const std::pair<const char *, Call> kCalls[] = {
        {"NUCLSzListAlloc", Call::kListAlloc},
        {"NUCLSzListGet", Call::kListGet},
        {"NUCLFileLockTimeByFile", Call::kLock},
        {"NUCLFileUnlockByFile", Call::kUnlock},
        {"NUCLExec", Call::kExec},
        {"KOLVShareEnum", Call::kShareEnum},
        {"KOLVShareGet", Call::kShareGet},
    };
    for (const auto &[call_name, call] : kCalls) {
        if (name == call_name) {
            return call;
        }
    }
    throw ScenarioError("not a call that can fail: " + Quoted(name));
}

LastError ReadError(Fields &fields)
{
    LastError error;
    error.code = static_cast<unsigned int>(fields.Number(0, UINT_MAX));
    error.file = fields.NonNullText();
    error.line = fields.Int();
    return error;
}

void ParseLine(std::string_view line, Script &script, std::set<std::string> &seen)
{
    Fields fields(line);
    const std::string directive(fields.Word());
    if (directive != "folder" && directive != "fail" && !seen.insert(directive).second) {
        throw ScenarioError("\"" + directive + "\" given twice");
    }
    if (directive == "folder") {
        Folder folder;
        folder.item = fields.NonNullText();
        folder.name = fields.TextOrNull();
        folder.path = fields.TextOrNull();
        script.folders.push_back(std::move(folder));
    } else if (directive == "bulk") {
        Bulk bulk;
        bulk.count = static_cast<std::int32_t>(fields.Number(0, INT32_MAX));
        bulk.path_length = fields.Number(0, INT64_MAX);
        bulk.position = script.folders.size();
        script.bulk = bulk;
    } else if (directive == "fail") {
        const Call call = FailingCall(fields.Word());
        const std::int64_t n = fields.Number(1, INT64_MAX);
        if (!script.failures.emplace(std::make_pair(call, n), ReadError(fields)).second) {
            throw ScenarioError("this call fails twice");
        }
    } else if (directive == "error") {
        script.error = ReadError(fields);
    } else if (directive == "lock") {
        script.lock_result = fields.Int();
        script.lock_fd = fields.Int();
    } else if (directive == "unlock") {
        script.unlock_result = fields.Int();
    } else if (directive == "exec") {
        script.exec_result = fields.Int();
    } else if (directive == "enum") {
        script.enum_result = fields.Int();
    } else if (directive == "count") {
        script.count = static_cast<std::int32_t>(fields.Number(INT32_MIN, INT32_MAX));
    } else if (directive == "enum-list") {
        script.enum_keep = fields.Choice("replace", "keep");
    } else if (directive == "enum-fail-list") {
        script.enum_fail_null = fields.Choice("keep", "null");
    } else if (directive == "record") {
        script.record_replace = fields.Choice("reuse", "replace");
    } else {
        throw ScenarioError("unknown directive " + Quoted(directive));
    }
    fields.End();
}

}  // namespace

bool ParseScript(const std::string &text, Script *script, std::string *error)
{
    Script parsed;
    std::set<std::string> seen;
    std::size_t number = 0;
    std::size_t start = 0;
    try {
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            ++number;
            ParseLine(std::string_view(text).substr(start, end - start), parsed, seen);
            start = end + 1;
        }
    } catch (const ScenarioError &problem) {
        *error = "line " + std::to_string(number) + ": " + problem.what();
        return false;
    }
    const std::int64_t folders = static_cast<std::int64_t>(parsed.folders.size()) +
                                 (parsed.bulk ? parsed.bulk->count : 0);
    if (folders > INT32_MAX) {
        *error = "more folders than one list can count";
        return false;
    }
    *script = std::move(parsed);
    return true;
}

}  // namespace testdouble
