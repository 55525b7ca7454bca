// Reading scenarios: what each directive sets, the defaults, and the lines
// that are refused with their number and reason.

#include "script.h"

#include <gtest/gtest.h>

#include "scenario.h"

namespace testdouble {
namespace {

Script Parse(const std::string &text)
{
    Script script;
    std::string error;
    EXPECT_TRUE(ParseScript(text, &script, &error)) << error;
    return script;
}

TEST(ScriptTest, AnEmptyScenarioGivesTheDefaults)
{
    const Script script = Parse("");
    EXPECT_TRUE(script.folders.empty());
    EXPECT_FALSE(script.bulk);
    EXPECT_TRUE(script.failures.empty());
    EXPECT_EQ(script.error.code, 0u);
    EXPECT_EQ(script.error.file, "");
    EXPECT_EQ(script.error.line, 0);
    EXPECT_EQ(script.lock_result, 1);
    EXPECT_EQ(script.lock_fd, 7);
    EXPECT_EQ(script.unlock_result, 1);
    EXPECT_EQ(script.exec_result, 0);
    EXPECT_EQ(script.enum_result, 0);
    EXPECT_FALSE(script.count);
    EXPECT_FALSE(script.enum_keep);
    EXPECT_FALSE(script.enum_fail_null);
    EXPECT_FALSE(script.record_replace);
}

TEST(ScriptTest, EveryDirectiveSetsItsPart)
{
    Scenario scenario;
    scenario.Folder("docs", "/srv/docs")
        .Line("bulk 3 0x10")
        .Folder("odd item", std::nullopt, Text("/p q"))
        .Line("fail KOLVShareGet 2 0xE1 =sdk.c 7")
        .Line("fail KOLVShareGet 3 1 =x -4")
        .Line("fail NUCLExec 1 0 =e 0")
        .Line("error 0xBEEF =earlier.c 12")
        .Line("lock 0 -3")
        .Line("unlock 0")
        .Line("exec -7")
        .Line("enum 2")
        .Line("count -2147483648")
        .Line("enum-list keep")
        .Line("enum-fail-list null")
        .Line("record replace");
    const Script script = Parse(scenario.Contents());

    ASSERT_EQ(script.folders.size(), 2u);
    EXPECT_EQ(script.folders[0].item, "docs");
    EXPECT_EQ(script.folders[0].name, Text("docs"));
    EXPECT_EQ(script.folders[0].path, Text("/srv/docs"));
    EXPECT_EQ(script.folders[1].item, "odd item");
    EXPECT_EQ(script.folders[1].name, std::nullopt);
    EXPECT_EQ(script.folders[1].path, Text("/p q"));
    ASSERT_TRUE(script.bulk);
    EXPECT_EQ(script.bulk->count, 3);
    EXPECT_EQ(script.bulk->path_length, 16);
    EXPECT_EQ(script.bulk->position, 1u);

    ASSERT_EQ(script.failures.size(), 3u);
    const LastError &second = script.failures.at({Call::kShareGet, 2});
    EXPECT_EQ(second.code, 0xE1u);
    EXPECT_EQ(second.file, "sdk.c");
    EXPECT_EQ(second.line, 7);
    EXPECT_EQ(script.failures.at({Call::kShareGet, 3}).line, -4);
    EXPECT_EQ(script.failures.count({Call::kExec, 1}), 1u);

    EXPECT_EQ(script.error.code, 0xBEEFu);
    EXPECT_EQ(script.error.file, "earlier.c");
    EXPECT_EQ(script.error.line, 12);
    EXPECT_EQ(script.lock_result, 0);
    EXPECT_EQ(script.lock_fd, -3);
    EXPECT_EQ(script.unlock_result, 0);
    EXPECT_EQ(script.exec_result, -7);
    EXPECT_EQ(script.enum_result, 2);
    EXPECT_EQ(script.count, -2147483647 - 1);
    EXPECT_TRUE(script.enum_keep);
    EXPECT_TRUE(script.enum_fail_null);
    EXPECT_TRUE(script.record_replace);
}

TEST(ScriptTest, TheOtherChoicesAreTheDefaults)
{
    const Script script = Parse("enum-list replace\nenum-fail-list keep\nrecord reuse");
    EXPECT_FALSE(script.enum_keep);
    EXPECT_FALSE(script.enum_fail_null);
    EXPECT_FALSE(script.record_replace);
}

TEST(ScriptTest, RefusedLinesNameTheirNumberAndReason)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"folder =a =a =/a\nhello", "line 2: unknown directive \"hello\""},
        {"\n", "line 1: empty field (fields are separated by one space)"},
        {"folder =a  =a =/a", "line 1: empty field (fields are separated by one space)"},
        {"folder =a =a", "line 1: too few fields"},
        {"folder =a =a =/a =x", "line 1: too many fields"},
        {"folder null =a =/a", "line 1: this text may not be null"},
        {"folder a =a =/a", "line 1: not a text: \"a\""},
        {"folder =a =a =/a\r", "line 1: not a text: \"=/a\r\""},
        {"fail KOLVShareFree 1 0 =f 1", "line 1: not a call that can fail: \"KOLVShareFree\""},
        {"fail NUCLErrGet 1 0 =f 1", "line 1: not a call that can fail: \"NUCLErrGet\""},
        {"fail NUCLExec 0 0 =f 1", "line 1: number out of range: \"0\""},
        {"fail NUCLExec 1 0 null 1", "line 1: this text may not be null"},
        {"fail NUCLExec 1 0 =f 1\nfail NUCLExec 1 2 =g 3", "line 2: this call fails twice"},
        {"error -1 =f 1", "line 1: number out of range: \"-1\""},
        {"error 0x100000000 =f 1", "line 1: number out of range: \"0x100000000\""},
        {"count 2147483648", "line 1: number out of range: \"2147483648\""},
        {"count -2147483649", "line 1: number out of range: \"-2147483649\""},
        {"count 0x", "line 1: not a number: \"0x\""},
        {"count 12a", "line 1: not a number: \"12a\""},
        {"count -", "line 1: not a number: \"-\""},
        {"count +1", "line 1: not a number: \"+1\""},
        {"exec 99999999999999999999", "line 1: number out of range: \"99999999999999999999\""},
        {"bulk -1 4", "line 1: number out of range: \"-1\""},
        {"enum-list copy", "line 1: expected replace or keep, not \"copy\""},
        {"enum-fail-list replace", "line 1: expected keep or null, not \"replace\""},
        {"record keep", "line 1: expected reuse or replace, not \"keep\""},
        {"lock 1 7\nunlock 1\nlock 1 8", "line 3: \"lock\" given twice"},
        {"bulk 2147483647 1\nfolder =a =a =/a", "more folders than one list can count"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Script script;
        std::string error;
        EXPECT_FALSE(ParseScript(c.text, &script, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ScriptTest, NumbersAreDecimalOrHex)
{
    struct Case {
        const char *field;
        std::int32_t value;
    };
    const std::vector<Case> cases = {
        {"0", 0},           {"-0", 0},           {"17", 17},
        {"-17", -17},       {"0x1f", 31},        {"0x1F", 31},
        {"-0x10", -16},     {"0x7FFFFFFF", 2147483647}, {"007", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(Parse(std::string("count ") + c.field).count, c.value);
    }
}

}  // namespace
}  // namespace testdouble
