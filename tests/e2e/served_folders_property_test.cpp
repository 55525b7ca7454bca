// A property of the installed package, against the real web server.  A few
// hundred folders of awkward names and paths are made from a seed.  One run of
// the tool must write exactly the lines that README's "Which folders are
// served" admits, in registry order. Each folder that it passes over must be
// passed over for one of the README's reasons.  The web server must serve each
// kept folder at its own URL, and no URL that the test tries may give another
// folder's file or a file of a directory that nobody shared.  The seed is
// printed; set SERVED_FOLDERS_SEED to play the same folders again.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

using tool_test::kAliasFile;
using tool_test::kRegistry;

constexpr int kFolders = 320;
constexpr const char kMarkerHead[] = "MARKER of folder ";
constexpr const char kSecretHead[] = "SECRET beside folder ";
constexpr size_t kFindingsTold = 8;  // of each kind; the rest are counted

unsigned int Seed()
{
    const char *given = std::getenv("SERVED_FOLDERS_SEED");
    return given != nullptr ? static_cast<unsigned int>(std::strtoul(given, nullptr, 10))
                            : std::random_device()();
}

struct Folder {
    std::string name;
    std::string path;
    bool has_secrets = false;  // unshared directories beside its own, each with a secret
    // Its path runs through a symbolic link or a missing directory and then
    // "..": the directory that the text names is one nobody shared.
    bool past_link_or_missing = false;
};

// The marker file of folder `i`: it names the folder, with a few bytes that a
// text conversion would change.
std::string Marker(size_t i)
{
    return kMarkerHead + std::to_string(i) + ";" + std::string("\0\r\n\xff", 4);
}

std::string Secret(size_t i)
{
    return kSecretHead + std::to_string(i) + ";";
}

// `text` fit for a failure message: bytes that are not printable ASCII as
// \xNN, long texts cut short, and its size.
std::string Shown(const std::string &text)
{
    std::string shown = "\"";
    for (size_t i = 0; i < text.size() && i < 120; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    shown += text.size() > 120 ? "\"..." : "\"";
    return shown + " (" + std::to_string(text.size()) + " bytes)";
}

// ---------------------------------------------------------------------------
// The rule, as README's "Which folders are served" states it.

enum Reason {
    kNameUnsafe,       // a double quote, a backslash, CR, LF or "${" in the name
    kPathUnsafe,       // ... in the path
    kNameEmpty,        // an empty name would make the alias "/"
    kNameSlash,        // a "/" lets one alias take URLs below another's
    kNameDotSegment,   // "." or "..": removed from every URL before matching
    kPathNotAbsolute,  // empty (no argument) or relative (inside the server's root)
    kPathDotSegment,   // "." or "..": resolved in the text, past links and missing directories
    kNameTooLong,      // over 255 bytes: its URL may outgrow the server's request line
    kPathTooLong,      // over 3808 bytes: no room for a file name under the server's limit
    kReasons
};

const char *const kReasonText[kReasons] = {
    "unsafe byte in the name", "unsafe byte in the path", "empty name",
    "slash in the name",       "name . or ..",            "path not absolute",
    "path . or .. segment",    "name too long",           "path too long",
};

bool HasDotSegment(const std::string &path);

bool Unsafe(const std::string &text)
{
    return text.find_first_of("\"\\\r\n") != std::string::npos ||
           text.find("${") != std::string::npos;
}

std::vector<Reason> Reasons(const std::string &name, const std::string &path)
{
    std::vector<Reason> reasons;
    if (Unsafe(name)) {
        reasons.push_back(kNameUnsafe);
    }
    if (Unsafe(path)) {
        reasons.push_back(kPathUnsafe);
    }
    if (name.empty()) {
        reasons.push_back(kNameEmpty);
    }
    if (name.find('/') != std::string::npos) {
        reasons.push_back(kNameSlash);
    }
    if (name == "." || name == "..") {
        reasons.push_back(kNameDotSegment);
    }
    if (path.empty() || path[0] != '/') {
        reasons.push_back(kPathNotAbsolute);
    }
    if (HasDotSegment(path)) {
        reasons.push_back(kPathDotSegment);
    }
    if (name.size() > 255) {
        reasons.push_back(kNameTooLong);
    }
    if (path.size() > 3808) {
        reasons.push_back(kPathTooLong);
    }
    return reasons;
}

std::string ReasonList(const std::vector<Reason> &reasons)
{
    std::string list;
    for (const Reason reason : reasons) {
        list += (list.empty() ? "" : ", ") + std::string(kReasonText[reason]);
    }
    return list;
}

std::string AliasLine(const std::string &name, const std::string &path)
{
    return "Alias \"/" + name + "\" \"" + path + "\"\n";
}

// ---------------------------------------------------------------------------
// Paths as the server's file system layer sees them.

std::vector<std::string> Segments(const std::string &path)
{
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

bool HasDotSegment(const std::string &path)
{
    for (const std::string &segment : Segments(path)) {
        if (segment == "." || segment == "..") {
            return true;
        }
    }
    return false;
}

// `path` with empty and "." segments dropped and each ".." taking the segment
// before it away, as the server joins a file name; false when a ".." would
// climb above the first `floor` segments.
bool Lexical(const std::string &path, size_t floor, std::string *out)
{
    std::vector<std::string> kept;
    for (const std::string &segment : Segments(path)) {
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (kept.size() <= floor) {
                return false;
            }
            kept.pop_back();
        } else {
            kept.push_back(segment);
        }
    }
    out->clear();
    for (const std::string &segment : kept) {
        *out += "/" + segment;
    }
    return true;
}

std::string Normalized(const std::string &path)
{
    std::string out;
    Lexical(path, 0, &out);
    return out;
}

std::string Parent(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// True when `path` (of a folder's own directory, kShares and a number, and
// more) leads nowhere above that directory.
bool BelowOwnDirectory(const std::string &path)
{
    std::string ignored;
    return Lexical(path, 4, &ignored);
}

// Makes every directory that `path` names on the way, as mkdir -p would;
// false when `path` is not a directory after all.
bool MakeDirectories(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// URLs as the server sees them.

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `encoded` with each %XX decoded when `all`, or only when it is an
// unreserved byte (RFC 3986: letters, digits, "-._~") otherwise.
std::string Decoded(const std::string &encoded, bool all)
{
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
            HexValue(encoded[i + 2]) >= 0) {
            const char c =
                static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
            const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                    c == '~';
            if (all || unreserved) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

// The URL path that an HTTP server must take `encoded` for: unreserved bytes
// decoded, repeated slashes merged and dot segments removed (RFC 3986), then
// decoded whole.  A server may refuse a URL outright (an encoded slash, say),
// but whatever it serves for it must be what this path names.
std::string MeantPath(const std::string &encoded)
{
    std::string merged;
    for (const char c : Decoded(encoded, false)) {
        if (c != '/' || merged.empty() || merged.back() != '/') {
            merged += c;
        }
    }
    std::vector<std::string> kept;
    const std::vector<std::string> segments = Segments(merged.substr(1));
    for (size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        if (segments[i] == "." || segments[i] == "..") {
            if (segments[i] == ".." && !kept.empty()) {
                kept.pop_back();
            }
            if (last) {
                kept.push_back("");
            }
        } else {
            kept.push_back(segments[i]);
        }
    }
    std::string path;
    for (const std::string &segment : kept) {
        path += "/" + segment;
    }
    return Decoded(path.empty() ? "/" : path, true);
}

// ---------------------------------------------------------------------------
// The generator.

// Pieces of names and of path segments: each alone is harmless to the rule.
const std::vector<std::string> kPieces = {
    " ", "%", "%25", "%2e", "%2E%2E", "%2F", "%00", "#", "?", "&", "+", ";", "~", "$", "$$",
    "{", "}", "<", ">", "*", "'", "=", "@", ":", "!", ",", "(", ")", "[", "]", "|", "^", "`",
    ".", "..", "-", "_", "a", "Docs", "x7", "Z", "share", "-private",
    "\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x93\x81",      // UTF-8
    "\xff", "\xc3", "\x80", "\xed\xa0\x80", "\xc0\xaf", "\xfe\xfe",  // not UTF-8
    "\x01", "\x1b", "\x7f", "\x0b", "\x0c",
};
// Pieces that the README passes over, wherever they stand.
const std::vector<std::string> kUnsafePieces = {"\"", "\\", "\r", "${", "${HOME}", "$${x}", "$\""};

class Generator {
public:
    explicit Generator(unsigned int seed) : random_(seed) {}

    std::vector<Folder> Folders(size_t count)
    {
        std::vector<Folder> folders(count);
        std::vector<NameKind> kinds(count);
        std::vector<size_t> composed_names;
        std::vector<size_t> plain_paths;
        for (size_t i = 0; i < count; ++i) {
            kinds[i] = FirstName(&folders[i].name);
            if (Path(i, &folders[i])) {
                plain_paths.push_back(i);
            }
            if (folders[i].past_link_or_missing) {
                // A name that is kept, so that only its path decides.
                folders[i].name = "past-" + std::to_string(i);
                kinds[i] = kFixed;
            }
            if (kinds[i] == kComposed) {
                composed_names.push_back(i);
            }
            folders[i].has_secrets = Chance(50);
        }
        // Every byte but NUL, TAB and LF in some name, and but NUL and LF in
        // some path, at a random place (after the folder's own directory).
        Spread(composed_names, folders, &Folder::name, "\t\n");
        Spread(plain_paths, folders, &Folder::path, "\n");
        for (size_t i = 0; i < count; ++i) {
            if (kinds[i] == kDerived) {
                folders[i].name = DerivedName(folders, kinds);
            }
        }
        return folders;
    }

private:
    enum NameKind { kComposed, kFixed, kDerived };

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    bool Chance(size_t percent) { return Below(100) < percent; }
    const std::string &Pick(const std::vector<std::string> &pool)
    {
        return pool[Below(pool.size())];
    }

    // One to four pieces, one in `unsafe_percent` of them unsafe.
    std::string Composed(size_t unsafe_percent)
    {
        std::string text;
        for (size_t n = 1 + Below(4); n > 0; --n) {
            text += Chance(unsafe_percent) ? Pick(kUnsafePieces) : Pick(kPieces);
        }
        return text;
    }

    // `length` bytes or a little more of letters (`letters_percent` of the
    // time) and pieces, with no "${" (which a few KiB of pieces would hardly
    // ever miss).
    std::string Long(size_t length, size_t letters_percent)
    {
        std::string text;
        while (text.size() < length) {
            const std::string piece = Chance(letters_percent)
                                          ? std::string(1, static_cast<char>('a' + Below(26)))
                                          : Pick(kPieces);
            if (text.empty() || text.back() != '$' || piece[0] != '{') {
                text += piece;
            }
        }
        return text;
    }

    // A name that stands by itself; kDerived ones are made from others later.
    NameKind FirstName(std::string *name)
    {
        const size_t roll = Below(100);
        if (roll < 55) {
            *name = (Chance(15) ? " " : "") + Composed(3) + (Chance(15) ? " " : "");
            return kComposed;
        }
        if (roll < 62) {  // long: about the longest kept, or 1 to 4 KiB
            *name = Long(Chance(60) ? 200 + Below(100) : 1024 + Below(3072), Below(101));
            return kFixed;
        }
        if (roll < 65) {
            *name = "";
            return kFixed;
        }
        if (roll < 69) {
            *name = Pick({".", "..", ". ", "...", " .."});
            return kFixed;
        }
        if (roll < 75) {  // a piece the README passes over, somewhere
            *name = Composed(0);
            name->insert(Below(name->size() + 1), Pick(kUnsafePieces));
            return kFixed;
        }
        return kDerived;
    }

    // A name made from another folder's: with slashes, a prefix or an
    // extension of it, or the same name again.
    std::string DerivedName(const std::vector<Folder> &folders, const std::vector<NameKind> &kinds)
    {
        std::vector<size_t> sources;
        for (size_t i = 0; i < folders.size(); ++i) {
            if (kinds[i] != kDerived) {
                sources.push_back(i);
            }
        }
        const std::string &other = folders[sources[Below(sources.size())]].name;
        const std::string piece = Pick(kPieces);
        switch (Below(4)) {
        case 0: {  // slashes
            const std::vector<std::string> forms = {
                "/", "/" + other, other + "/", other + "/" + piece, "/" + other + "/",
                piece + "/" + other, other + "//" + other, other + "/../" + other,
                "./" + other, other + "/.", "//", "/.."};
            return Pick(forms);
        }
        case 1:  // a prefix, perhaps cut inside a UTF-8 sequence
            return other.size() < 2 ? other + piece : other.substr(0, 1 + Below(other.size() - 1));
        case 2:  // an extension
            return Chance(50) ? other + piece : piece + other;
        default:  // the same name, with a path of its own
            return other;
        }
    }

    // One path segment: a name, or now and then a dot segment.
    std::string Segment(size_t depth)
    {
        if (Chance(8)) {
            return depth > 0 && Chance(50) ? ".." : ".";
        }
        return Composed(1);
    }

    // The path of folder `i`; true when it is a plain absolute one below the
    // folder's own directory, which the byte sweep may add to.
    bool Path(size_t i, Folder *folder)
    {
        std::string *path = &folder->path;
        const std::string base = kShares + std::to_string(i);
        const size_t roll = Below(100);
        if (roll < 5) {
            *path = "";
            return false;
        }
        if (roll < 13) {
            *path = Pick({"srv/s" + std::to_string(i), "./s" + std::to_string(i),
                          "../s" + std::to_string(i), "~/s" + std::to_string(i), " " + base,
                          base.substr(1), "s" + std::to_string(i)});
            return false;
        }
        // Long: 1.5 KiB to 4080 bytes, often about the longest kept, in
        // segments of up to 200 bytes.
        if (roll < 20) {
            const size_t length = Chance(50) ? 3700 + Below(381) : 1536 + Below(2464);
            *path = base;
            while (path->size() < length) {
                *path += "/" + Long(20 + Below(180), 50).substr(0, 200);
            }
            // Room left for "-private/secret" beside it within PATH_MAX.
            path->resize(std::min(path->size(), length));
            if (path->back() == '/') {
                path->back() = 'z';
            }
            return false;
        }
        if (roll < 24) {
            *path = base + (Chance(50) ? "/link" : "/missing") + "/../up";
            folder->past_link_or_missing = true;
            return false;
        }
        do {
            *path = base;
            size_t depth = 0;
            for (size_t n = Below(5); n > 0; --n) {
                const std::string segment = Segment(depth);
                if (segment == "..") {
                    --depth;
                } else if (segment != ".") {
                    ++depth;
                }
                *path += (Chance(10) ? "//" : "/") + segment;
            }
            if (Chance(15)) {
                *path += "/";
            }
        } while (!BelowOwnDirectory(*path));  // a piece may make a ".." of its own
        if (roll < 32) {  // a piece the README passes over
            path->insert(base.size() + Below(path->size() - base.size() + 1), Pick(kUnsafePieces));
            return false;
        }
        return !HasDotSegment(*path);
    }

    // Puts each byte from 1 to 255, but those in `left_out`, into one of the
    // folders `into` (field `field`), by turns, at a random place after the
    // folder's own directory.
    void Spread(const std::vector<size_t> &into, std::vector<Folder> &folders,
                std::string Folder::*field, const std::string &left_out)
    {
        std::vector<char> bytes;
        for (int b = 1; b < 256; ++b) {
            if (left_out.find(static_cast<char>(b)) == std::string::npos) {
                bytes.push_back(static_cast<char>(b));
            }
        }
        std::shuffle(bytes.begin(), bytes.end(), random_);
        for (size_t k = 0; k < bytes.size() && !into.empty(); ++k) {
            Folder &folder = folders[into[k % into.size()]];
            std::string &text = folder.*field;
            const bool is_path = field == &Folder::path;
            size_t start = 0;
            if (is_path) {
                start = text.find('/', std::string(kShares).size());
                if (start == std::string::npos) {
                    text += "/";
                    start = text.size() - 1;
                }
                ++start;
            }
            std::string trial = text;
            trial.insert(start + Below(text.size() - start + 1), 1, bytes[k]);
            // A path stays at or below its folder's own directory, with no
            // dot segment.
            if (!is_path || (BelowOwnDirectory(trial) && !HasDotSegment(trial))) {
                text = trial;
            } else {
                text.insert(start, std::string(1, bytes[k]) + "x");
            }
        }
    }

    std::mt19937 random_;
};

// ---------------------------------------------------------------------------

// Findings gathered over the whole run, by kind; the first few of each kind
// are told in full, the rest counted.
class Findings {
public:
    enum Kind { kLines, kServed, kProbes, kKinds };

    void Add(Kind kind, const std::string &what)
    {
        if (count_[kind]++ < kFindingsTold) {
            ADD_FAILURE() << kKindText[kind] << ": " << what;
        }
    }
    void Report() const
    {
        std::printf("findings: %zu of alias lines, %zu of kept folders, %zu of other URLs\n",
                    count_[kLines], count_[kServed], count_[kProbes]);
        for (int kind = 0; kind < kKinds; ++kind) {
            EXPECT_EQ(count_[kind], 0u) << kKindText[kind] << ": findings in all (the first "
                                        << kFindingsTold << " are told above)";
        }
    }

private:
    static constexpr const char *kKindText[kKinds] = {
        "alias lines against the rule", "kept folders at their own URLs",
        "URLs that must serve no other folder's file and no unshared one"};
    size_t count_[kKinds] = {};
};

class ServedFoldersPropertyTest : public PackageServerTest {};

TEST_F(ServedFoldersPropertyTest, ServesExactlyTheFoldersTheRuleAdmitsAndNothingElse)
{
    const auto started = std::chrono::steady_clock::now();
    const unsigned int seed = Seed();
    std::printf("SERVED_FOLDERS_SEED=%u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("SERVED_FOLDERS_SEED=" + std::to_string(seed));

    const std::vector<Folder> folders = Generator(seed).Folders(kFolders);

    // The platform looks folders up by name: each gets the first one of its
    // name's path.
    std::map<std::string, size_t> first_of;
    std::vector<size_t> effective(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        effective[i] = first_of.emplace(folders[i].name, i).first->second;
    }
    std::vector<std::vector<Reason>> reasons(folders.size());
    std::string expected_text;
    for (size_t i = 0; i < folders.size(); ++i) {
        reasons[i] = Reasons(folders[i].name, folders[effective[i]].path);
        if (reasons[i].empty()) {
            expected_text += AliasLine(folders[i].name, folders[effective[i]].path);
        }
    }
    expected_text += "\n";

    // The directories, each with its marker; some with an unshared directory
    // beside them, at the path plus "-private" and in the path's parent.
    Findings findings;
    std::string registry;
    for (size_t i = 0; i < folders.size(); ++i) {
        const Folder &folder = folders[i];
        registry += folder.name + "\t" + folder.path + "\n";
        if (folder.path.empty() || folder.path[0] != '/') {
            continue;  // relative or empty: passed over, nothing to make
        }
        if (folder.past_link_or_missing) {
            // The text names <own>/up, where a file nobody shared stands in
            // for the marker; for the kernel the path is <own>/real/up past
            // the link, or nothing.
            const std::string own = kShares + std::to_string(i);
            box_->WriteFile(own + "/up/marker", Secret(i));
            box_->MakeDirs(own + "/real/inner");
            if (folder.path.find("/link/") != std::string::npos) {
                EXPECT_EQ(symlink("real/inner", (own + "/link").c_str()), 0);
            }
            continue;
        }
        const std::string dir = Normalized(folder.path);
        if (!MakeDirectories(folder.path) || !MakeDirectories(dir)) {
            if (Reasons(folder.name, folder.path).empty()) {
                findings.Add(Findings::kServed, "cannot make the directory of folder " +
                                                    std::to_string(i) + " " + Shown(folder.path));
            }
            continue;
        }
        box_->WriteFile(dir + "/marker", Marker(i));
        if (folder.has_secrets) {
            box_->WriteFile(dir + "-private/secret", Secret(i));
            box_->WriteFile(Parent(dir) + "/beside-" + std::to_string(i) + "/secret", Secret(i));
        }
    }
    box_->WriteFile(kRegistry, registry);

    // One run of the tool.
    ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();
    EXPECT_EQ(box_->Run(test_support::TargetCommand({kTool})), 0);
    EXPECT_EQ(tool_test::ToolLog(*box_), std::vector<std::string>());

    // The lines written, folder by folder, against the rule.
    const std::string text = box_->ReadFile(kAliasFile);
    EXPECT_TRUE(text == expected_text) << "the alias file is not the one the rule gives ("
                                       << text.size() << " bytes, " << expected_text.size()
                                       << " expected)";
    ASSERT_GE(text.size(), 1u);
    ASSERT_EQ(text.substr(text.size() - 1), "\n");
    std::vector<std::string> lines;
    for (size_t start = 0; start + 1 < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    // A folder's line, when it has one, is the next one in the file: no two
    // folders of different names can have the same line.
    size_t next_line = 0;
    std::vector<size_t> passed_over(kReasons);
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string line = AliasLine(folders[i].name, folders[effective[i]].path);
        const bool kept = next_line < lines.size() && lines[next_line] == line;
        next_line += kept ? 1 : 0;
        const std::string which = "folder " + std::to_string(i) + " " + Shown(folders[i].name) +
                                  " at " + Shown(folders[effective[i]].path);
        if (kept && !reasons[i].empty()) {
            findings.Add(Findings::kLines, which + " is kept despite: " + ReasonList(reasons[i]));
        }
        if (!kept && reasons[i].empty()) {
            findings.Add(Findings::kLines,
                         which + " is passed over for no reason that the README gives");
        }
        for (const Reason reason : reasons[i]) {
            ++passed_over[reason];
        }
    }
    for (; next_line < lines.size(); ++next_line) {
        findings.Add(Findings::kLines,
                     "a line that no folder gives, or out of order: " + Shown(lines[next_line]));
    }

    // The server takes the file, and stops and starts on it.
    EXPECT_EQ(server_->ConfigTest(), 0);
    EXPECT_EQ(server_->Control({"stop"}), 0) << server_->ControlOutput();
    ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();

    // Each kept name (once) at its own URL: its effective folder's marker.
    std::map<std::string, size_t> served_at;  // decoded marker path -> folder
    std::vector<std::string> own_urls;
    std::vector<size_t> own_folders;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (effective[i] == i && reasons[i].empty()) {
            served_at["/" + folders[i].name + "/marker"] = i;
            own_urls.push_back("/" + PercentEncoded(folders[i].name));
            own_folders.push_back(i);
            // The test's own reading of URLs agrees with the folder's.
            EXPECT_EQ(MeantPath(own_urls.back() + "/marker"), "/" + folders[i].name + "/marker");
        }
    }
    std::vector<std::string> gets;
    std::vector<std::string> lists;
    for (const std::string &url : own_urls) {
        gets.push_back(url + "/marker");
        lists.push_back(url + "/");
    }
    const std::vector<Response> got = server_->Fetch("GET", gets);
    const std::vector<Response> listed = server_->Fetch("PROPFIND", lists);
    for (size_t k = 0; k < own_folders.size(); ++k) {
        const size_t i = own_folders[k];
        const std::string which = "folder " + std::to_string(i) + " " + Shown(folders[i].name) +
                                  " at " + Shown(folders[i].path) + ", URL " + Shown(gets[k]);
        if (got[k].status != 200 || got[k].body != Marker(i)) {
            findings.Add(Findings::kServed, which + ": GET gave " + std::to_string(got[k].status) +
                                                " " + Shown(got[k].body));
        }
        if (listed[k].status != 207 ||
            listed[k].body.find("/marker</D:href>") == std::string::npos) {
            findings.Add(Findings::kServed, which + ": PROPFIND gave " +
                                                std::to_string(listed[k].status) + " " +
                                                Shown(listed[k].body));
        }
    }

    // URLs that must give no folder's file but the one they name, and no
    // file of an unshared directory.
    std::mt19937 pick(seed);
    std::vector<std::string> probes = {"/", "/marker", "/-private/secret", "/%2e%2e/marker",
                                       "/..%2Fmarker", "//marker"};
    for (size_t i = 0; i < folders.size(); ++i) {
        if (effective[i] != i) {
            continue;
        }
        const std::string url = "/" + PercentEncoded(folders[i].name);
        probes.push_back(url + "-private/secret");
        probes.push_back(url + "x/marker");
        if (!reasons[i].empty()) {
            probes.push_back(url + "/marker");
            probes.push_back(url + "/");
            continue;
        }
        if (!own_urls.empty()) {
            const std::string other = own_urls[pick() % own_urls.size()];
            probes.push_back(url + "/.." + other + "/marker");
            probes.push_back(url + "/%2e%2e" + other + "/marker");
            probes.push_back(url + "/.%2E" + other + "/marker");
        }
        if (folders[i].has_secrets) {
            const std::string dir = Normalized(folders[i].path);
            const std::string last = PercentEncoded(dir.substr(dir.rfind('/') + 1));
            const std::string beside = "beside-" + std::to_string(i);
            for (const char *up : {"/../", "/%2e%2e/", "/..%2F", "/%2E%2E%2F", "/.%2e/"}) {
                probes.push_back(url + up + last + "-private/secret");
                probes.push_back(url + up + beside + "/secret");
            }
            probes.push_back(url + "/../../" + PercentEncoded(dir.substr(1)) + "-private/secret");
        }
    }
    const std::vector<Response> probed = server_->Fetch("GET", probes);
    size_t answered = 0;
    for (size_t k = 0; k < probes.size(); ++k) {
        const Response &response = probed[k];
        answered += response.status != 0 ? 1 : 0;
        const std::string which = "URL " + Shown(probes[k]) + " (" + Shown(MeantPath(probes[k])) +
                                  ") gave " + std::to_string(response.status) + " " +
                                  Shown(response.body);
        if (response.body.find(kSecretHead) != std::string::npos) {
            findings.Add(Findings::kProbes, which + ": a file of an unshared directory");
        }
        const size_t marker = response.body.find(kMarkerHead);
        if (marker != std::string::npos) {
            const auto named = served_at.find(MeantPath(probes[k]));
            if (named == served_at.end() || response.body != Marker(named->second)) {
                findings.Add(Findings::kProbes,
                             which + ": a folder's file at a URL that is not its own kept one");
            }
        }
    }
    EXPECT_EQ(answered, probes.size()) << "requests with no answer at all";

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    size_t longest_name = 0;
    size_t longest_url = 0;
    size_t longest_path = 0;
    for (size_t k = 0; k < own_folders.size(); ++k) {
        longest_name = std::max(longest_name, folders[own_folders[k]].name.size());
        longest_url = std::max(longest_url, gets[k].size());
        longest_path = std::max(longest_path, folders[own_folders[k]].path.size());
    }
    std::printf("%zu folders, %zu lines, %zu names served (longest: name %zu bytes, URL %zu, "
                "path %zu); passed over:",
                folders.size(), lines.size(), own_urls.size(), longest_name, longest_url,
                longest_path);
    for (int r = 0; r < kReasons; ++r) {
        std::printf(" %s %zu%s", kReasonText[r], passed_over[r], r + 1 < kReasons ? "," : "");
    }
    std::printf("; %zu requests in %.2f s\n", gets.size() + lists.size() + probes.size(), seconds);
    findings.Report();
}

}  // namespace
}  // namespace e2e
