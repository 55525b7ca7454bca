// The shares registry as KOLVShareEnum and KOLVShareGet see it: its format,
// its errors, reading it once, and filling a list past its room.

#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kolvcore_internal.h"
#include "kolvsdk.h"
#include "sandbox.h"

namespace {

using standin_test::RunInChild;
using standin_test::Texts;

constexpr const char kRegistry[] = "/etc/kolv/shares";
constexpr int kToolFlags = 0x0A07;

class RegistryTest : public ::testing::Test {
protected:
    void WriteRegistry(const std::string &content) { box_.WriteFile(kRegistry, content); }
    void RemoveRegistry() { unlink(kRegistry); }

    sandbox::Sandbox box_;
};

// Enumerates as the tool does and looks every item up.  Gives "error", the
// code, file and line of a failed enumeration; or, for each item, the item
// and the name and path of its record (or "lookup failed").
Texts EnumerateAndLookUp(int flags)
{
    SzList *list = NUCLSzListAlloc(1024);
    if (KOLVShareEnum(&list, flags) < 0) {
        Texts failure = {"error", std::to_string(NUCLErrGet()), NUCLErrorGetFile(),
                         std::to_string(NUCLErrorGetLine())};
        NUCLSzListFree(list);
        return failure;
    }
    Texts found;
    KOLVShare *share = nullptr;
    for (int i = 0; i < list->count; ++i) {
        const char *item = NUCLSzListGet(list, i);
        found.push_back(item != nullptr ? item : "(null item)");
        if (item == nullptr || KOLVShareGet(item, &share) < 0) {
            found.insert(found.end(), {"lookup failed", ""});
        } else {
            found.insert(found.end(), {share->name, share->path});
        }
    }
    NUCLSzListFree(list);
    KOLVShareFree(share);
    return found;
}

struct Folder {
    std::string item;  // the list item, which is also the name looked up
    std::string name;  // the record got for it
    std::string path;
};

struct FormatCase {
    const char *title;
    std::optional<std::string> registry;  // nullopt: no registry file
    std::vector<Folder> folders;          // what the walk finds, when it succeeds
    unsigned int error;                   // or the code it fails with
};

// Test names and failure messages show the case by its title.
void PrintTo(const FormatCase &c, std::ostream *out)
{
    *out << c.title;
}

class RegistryFormatTest : public RegistryTest,
                           public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RegistryFormatTest, EnumerationAndLookupsSeeTheRegistryAsWritten)
{
    const FormatCase &c = GetParam();
    if (c.registry) {
        WriteRegistry(*c.registry);
    } else {
        RemoveRegistry();
    }
    const Texts got = RunInChild([] { return EnumerateAndLookUp(kToolFlags); });
    if (c.error != 0) {
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], "error");
        EXPECT_EQ(got[1], std::to_string(c.error));
        EXPECT_EQ(got[2], "share_registry.cpp");
        EXPECT_GT(std::stoi(got[3]), 0);
        return;
    }
    Texts expected;
    for (const Folder &folder : c.folders) {
        expected.insert(expected.end(), {folder.item, folder.name, folder.path});
    }
    EXPECT_EQ(got, expected);
}

const FormatCase kFormatCases[] = {
    {"MissingFile", std::nullopt, {}, standin::kErrRegistryMissing},
    {"EmptyFile", "", {}, 0},
    {"OneFolder", "docs\t/srv/docs\n", {{"docs", "docs", "/srv/docs"}}, 0},
    {"LastLineWithoutLineFeed", "a\t/x\nb\t/y",
     {{"a", "a", "/x"}, {"b", "b", "/y"}}, 0},
    {"EmptyLine", "a\t/x\n\nb\t/y\n", {}, standin::kErrRegistryFormat},
    {"OnlyALineFeed", "\n", {}, standin::kErrRegistryFormat},
    {"LineWithoutTab", "a\t/x\nno-tab\n", {}, standin::kErrRegistryFormat},
    {"LastLineWithoutTab", "a\t/x\nno-tab", {}, standin::kErrRegistryFormat},
    {"NulByteInPath", std::string("a\t/x\0y\n", 7), {}, standin::kErrRegistryFormat},
    {"NulByteInName", std::string("a\0b\t/x\n", 7), {}, standin::kErrRegistryFormat},
    {"CarriageReturnKept", "a\t/x\r\n", {{"a", "a", "/x\r"}}, 0},
    {"EmptyName", "\t/x\nb\t/y\n", {{"", "", "/x"}, {"b", "b", "/y"}}, 0},
    {"EmptyPath", "a\t\n", {{"a", "a", ""}}, 0},
    {"DuplicateNamesFirstWins", "a\t/first\nb\t/b\na\t/second\n",
     {{"a", "a", "/first"}, {"b", "b", "/b"}, {"a", "a", "/first"}}, 0},
    {"TabInsidePathKept", "a\t/x\ty\t\n", {{"a", "a", "/x\ty\t"}}, 0},
    {"BytesKeptAsTheyAre", "caf\xc3\xa9\t/srv/\xff\x01 x\n",
     {{"caf\xc3\xa9", "caf\xc3\xa9", "/srv/\xff\x01 x"}}, 0},
};

INSTANTIATE_TEST_SUITE_P(Registry, RegistryFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                             return std::string(info.param.title);
                         });

TEST_F(RegistryTest, IsReadOncePerProcess)
{
    WriteRegistry("a\t/first\n");
    const Texts got = RunInChild([this] {
        Texts texts = EnumerateAndLookUp(0);
        box_.WriteFile(kRegistry, "b\t/second\n");
        const Texts again = EnumerateAndLookUp(0);
        texts.insert(texts.end(), again.begin(), again.end());
        KOLVShare *share = nullptr;
        texts.push_back(std::to_string(KOLVShareGet("b", &share)));
        texts.push_back(std::to_string(NUCLErrGet()));
        KOLVShareFree(share);
        return texts;
    });
    const Texts expected = {"a", "a", "/first", "a", "a", "/first", "-1",
                            std::to_string(standin::kErrShareNotFound)};
    EXPECT_EQ(got, expected);
}

TEST_F(RegistryTest, FailedReadIsNotKept)
{
    RemoveRegistry();
    const Texts got = RunInChild([this] {
        Texts texts = EnumerateAndLookUp(0);
        box_.WriteFile(kRegistry, "a\t/x\n");
        const Texts again = EnumerateAndLookUp(0);
        texts.insert(texts.end(), again.begin(), again.end());
        return texts;
    });
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "error");
    EXPECT_EQ(got[1], std::to_string(standin::kErrRegistryMissing));
    EXPECT_EQ(Texts(got.begin() + 4, got.end()), (Texts{"a", "a", "/x"}));
}

// Every folder is listed whatever the flags, and each enumeration replaces
// what the list held.
TEST_F(RegistryTest, EnumerationListsEveryFolderAndReplacesTheList)
{
    WriteRegistry("a\t/x\nb\t/y\nc\t/z\n");
    const Texts got = RunInChild([] {
        SzList *list = NUCLSzListAlloc(2);
        Texts texts;
        for (int flags : {0, kToolFlags, -1, 1}) {
            texts.push_back(std::to_string(KOLVShareEnum(&list, flags)));
            texts.push_back(std::to_string(list->count));
            for (int i = 0; i < list->count; ++i) {
                texts.push_back(NUCLSzListGet(list, i));
            }
        }
        NUCLSzListFree(list);
        return texts;
    });
    Texts expected;
    for (int i = 0; i < 4; ++i) {
        expected.insert(expected.end(), {"3", "3", "a", "b", "c"});
    }
    EXPECT_EQ(got, expected);
}

TEST_F(RegistryTest, EnumerationRejectsAMissingList)
{
    WriteRegistry("a\t/x\n");
    const Texts got = RunInChild([] {
        SzList *list = nullptr;
        const int into_null_holder = KOLVShareEnum(nullptr, 0);
        const unsigned int first_code = NUCLErrGet();
        const int into_null_list = KOLVShareEnum(&list, 0);
        return Texts{std::to_string(into_null_holder), std::to_string(first_code),
                     std::to_string(into_null_list), std::to_string(NUCLErrGet()),
                     list == nullptr ? "still null" : "changed"};
    });
    const std::string invalid = std::to_string(standin::kErrInvalidArgument);
    EXPECT_EQ(got, (Texts{"-1", invalid, "-1", invalid, "still null"}));
}

// An enumeration fills the list past the room it was made with, to the room
// that adding its names one by one gives: the room asked, doubled until every
// name fits.  The tool's list starts with room for 1024 names.
TEST_F(RegistryTest, EnumerationGrowsTheListByDoubling)
{
    struct Case {
        int room;
        int folders;
    };
    for (const Case c : {Case{1024, 3000}, Case{1000, 200000}}) {
        SCOPED_TRACE(std::to_string(c.folders) + " folders");
        std::string registry;
        for (int i = 0; i < c.folders; ++i) {
            registry += "share-" + std::to_string(i) + "\t/volume1/" + std::to_string(i) + "\n";
        }
        WriteRegistry(registry);
        const Texts got = RunInChild([c] {
            SzList *list = NUCLSzListAlloc(c.room);
            const int result = KOLVShareEnum(&list, kToolFlags);
            int wrong = 0;
            for (int i = 0; i < list->count; ++i) {
                const char *item = NUCLSzListGet(list, i);
                wrong += item != nullptr && item == "share-" + std::to_string(i) ? 0 : 1;
            }
            Texts texts = {std::to_string(result), std::to_string(list->count),
                           std::to_string(list->capacity), std::to_string(wrong)};
            NUCLSzListFree(list);
            return texts;
        });
        int capacity = c.room;
        while (capacity < c.folders) {
            capacity *= 2;
        }
        EXPECT_EQ(got, (Texts{std::to_string(c.folders), std::to_string(c.folders),
                              std::to_string(capacity), "0"}));
    }
}

// The name of folder `i` of the large registry: names of every length from 1
// to 40 bytes, many sharing long prefixes.
std::string LargeRegistryName(int i)
{
    return std::string(static_cast<size_t>(i % 34), 'n') + std::to_string(i);
}

// Names that share prefixes and many slots of the index: each is found as
// itself, walked forwards as the tool walks and backwards, so that every
// lookup goes through the index; names that are not registered are not found.
TEST_F(RegistryTest, LargeRegistryFindsEveryNameExactly)
{
    constexpr int kFolders = 100000;
    std::string registry;
    for (int i = 0; i < kFolders; ++i) {
        registry += LargeRegistryName(i) + "\t/p" + std::to_string(i) + "\n";
    }
    WriteRegistry(registry);
    const Texts got = RunInChild([] {
        int wrong = 0;
        int found_unregistered = 0;
        KOLVShare *share = nullptr;
        const auto look_up = [&](int i) {
            const std::string name = LargeRegistryName(i);
            if (KOLVShareGet(name.c_str(), &share) < 0 || share->name != name ||
                share->path != "/p" + std::to_string(i)) {
                ++wrong;
            }
        };
        for (int i = 0; i < kFolders; ++i) {
            look_up(i);
            for (const std::string &unregistered :
                 {LargeRegistryName(i) + "x", LargeRegistryName(i).substr(1)}) {
                if (KOLVShareGet(unregistered.c_str(), &share) >= 0) {
                    ++found_unregistered;
                }
            }
        }
        for (int i = kFolders - 1; i >= 0; --i) {
            look_up(i);
        }
        KOLVShareFree(share);
        return Texts{std::to_string(wrong), std::to_string(found_unregistered)};
    });
    EXPECT_EQ(got, (Texts{"0", "0"}));
}

}  // namespace
