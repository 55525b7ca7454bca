// KOLVShareGet's record: one holder through many lookups, failed lookups that
// leave it alone, and its arguments.

#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kolvcore_internal.h"
#include "kolvsdk.h"
#include "sandbox.h"

namespace {

using standin_test::RunInChild;
using standin_test::Texts;

constexpr const char kRegistry[] = "/etc/kolv/shares";

class RecordTest : public ::testing::Test {
protected:
    sandbox::Sandbox box_;
};

std::string NameOf(int i)
{
    return "n" + std::to_string(i) + std::string(static_cast<size_t>(i * 13 % 37), 'x');
}

std::string PathOf(int i)
{
    return "/" + std::string(static_cast<size_t>(i * 71 % 300), 'p') + std::to_string(i);
}

// Names and paths grow and shrink from one folder to the next, so the record
// must grow its buffers and must not keep the tail of a longer earlier text.
TEST_F(RecordTest, OneHolderServesEveryLookup)
{
    constexpr int kFolders = 500;
    std::string registry;
    for (int i = 0; i < kFolders; ++i) {
        registry += NameOf(i) + "\t" + PathOf(i) + "\n";
    }
    box_.WriteFile(kRegistry, registry);
    const Texts got = RunInChild([] {
        Texts wrong;
        KOLVShare *share = nullptr;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kFolders; ++i) {
                const std::string name = NameOf(i);
                if (KOLVShareGet(name.c_str(), &share) < 0 || share == nullptr ||
                    share->name != name || share->path != PathOf(i)) {
                    wrong.push_back(name);
                }
            }
        }
        KOLVShareFree(share);
        return wrong;
    });
    EXPECT_EQ(got, Texts{});
}

TEST_F(RecordTest, UnregisteredNameFailsAndLeavesTheHolderAlone)
{
    box_.WriteFile(kRegistry, "docs2\t/srv/docs2\ndocs\t/srv/docs\n");
    const Texts got = RunInChild([] {
        Texts texts;
        KOLVShare *share = nullptr;
        texts.push_back(std::to_string(KOLVShareGet("nothing", &share)));
        texts.push_back(std::to_string(NUCLErrGet()));
        texts.push_back(share == nullptr ? "null" : "changed");

        KOLVShareGet("docs", &share);
        const KOLVShare *held = share;
        // Prefixes and extensions of registered names are other names.
        for (const char *name : {"doc", "docs3", "docs2x", "", "DOCS"}) {
            texts.push_back(std::to_string(KOLVShareGet(name, &share)));
            texts.push_back(std::to_string(NUCLErrGet()));
        }
        texts.push_back(share == held ? "same record" : "other record");
        texts.push_back(share->name);
        texts.push_back(share->path);
        KOLVShareFree(share);
        return texts;
    });
    const std::string not_found = std::to_string(standin::kErrShareNotFound);
    Texts expected = {"-1", not_found, "null"};
    for (int i = 0; i < 5; ++i) {
        expected.insert(expected.end(), {"-1", not_found});
    }
    expected.insert(expected.end(), {"same record", "docs", "/srv/docs"});
    EXPECT_EQ(got, expected);
}

TEST_F(RecordTest, LookupFailsWithoutANameOrHolder)
{
    box_.WriteFile(kRegistry, "a\t/x\n");
    const Texts got = RunInChild([] {
        KOLVShare *share = nullptr;
        Texts texts = {std::to_string(KOLVShareGet(nullptr, &share)),
                       std::to_string(NUCLErrGet()), share == nullptr ? "null" : "changed"};
        texts.push_back(std::to_string(KOLVShareGet("a", nullptr)));
        texts.push_back(std::to_string(NUCLErrGet()));
        return texts;
    });
    const std::string invalid = std::to_string(standin::kErrInvalidArgument);
    EXPECT_EQ(got, (Texts{"-1", invalid, "null", "-1", invalid}));
}

TEST_F(RecordTest, LookupFailsWhenTheRegistryCannotBeRead)
{
    box_.WriteFile(kRegistry, "a\t/x\nbroken\n");
    const Texts got = RunInChild([] {
        KOLVShare *share = nullptr;
        return Texts{std::to_string(KOLVShareGet("a", &share)), std::to_string(NUCLErrGet()),
                     share == nullptr ? "null" : "changed"};
    });
    EXPECT_EQ(got, (Texts{"-1", std::to_string(standin::kErrRegistryFormat), "null"}));
}

}  // namespace
