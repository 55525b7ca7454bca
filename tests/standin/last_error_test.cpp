// The last error: its readers before any error, what a failing call records,
// and that a successful call leaves it alone.

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kolvcore_internal.h"
#include "kolvsdk.h"

namespace {

struct Reading {
    unsigned int code = 1;
    const char *file = "unread";
    int line = 1;
};

Reading ReadLastError()
{
    Reading reading;
    reading.code = NUCLErrGet();
    reading.file = NUCLErrorGetFile();
    reading.line = NUCLErrorGetLine();
    return reading;
}

// The last error is kept per thread, so a new thread has never seen one, even
// while this one has.
TEST(LastError, ReadersGiveZeroAndEmptyBeforeAnyError)
{
    ASSERT_EQ(NUCLSzListAlloc(-1), nullptr);
    ASSERT_NE(NUCLErrGet(), 0u);
    Reading fresh;
    std::thread([&fresh] { fresh = ReadLastError(); }).join();
    EXPECT_EQ(fresh.code, 0u);
    ASSERT_NE(fresh.file, nullptr);
    EXPECT_STREQ(fresh.file, "");
    EXPECT_EQ(fresh.line, 0);
}

struct FailingCall {
    const char *title;
    std::function<bool()> fails;  // makes the call; true when it reported failure
    unsigned int code;
    const char *file;
};

// Test names and failure messages show the case by its title.
void PrintTo(const FailingCall &c, std::ostream *out)
{
    *out << c.title;
}

class LastErrorOfCallTest : public ::testing::TestWithParam<FailingCall> {};

TEST_P(LastErrorOfCallTest, RecordsCodeSourceFileAndLine)
{
    const FailingCall &call = GetParam();
    NUCLErrorSet(0, "", 0);
    ASSERT_TRUE(call.fails());
    const Reading reading = ReadLastError();
    EXPECT_EQ(reading.code, call.code);
    EXPECT_STREQ(reading.file, call.file);
    EXPECT_GT(reading.line, 0);
}

const FailingCall kFailingCalls[] = {
    {"ListAlloc", [] { return NUCLSzListAlloc(-5) == nullptr; }, standin::kErrInvalidArgument,
     "sz_list.cpp"},
    {"ListGet", [] { return NUCLSzListGet(nullptr, 0) == nullptr; },
     standin::kErrInvalidArgument, "sz_list.cpp"},
    {"Lock",
     [] {
         int fd = -1;
         return NUCLFileLockTimeByFile("/run/lock/never", 2, 0, &fd) == 0;
     },
     standin::kErrInvalidArgument, "file_lock.cpp"},
    {"Unlock", [] { return NUCLFileUnlockByFile(-1) == 0; }, standin::kErrNotLocked,
     "file_lock.cpp"},
    {"Exec", [] { return NUCLExec(nullptr, "a", nullptr, nullptr, nullptr) < 0; },
     standin::kErrInvalidArgument, "exec.cpp"},
    {"ShareEnum", [] { return KOLVShareEnum(nullptr, 0) < 0; }, standin::kErrInvalidArgument,
     "shares.cpp"},
    {"ShareGet",
     [] {
         KOLVShare *share = nullptr;
         return KOLVShareGet(nullptr, &share) < 0;
     },
     standin::kErrInvalidArgument, "shares.cpp"},
};

INSTANTIATE_TEST_SUITE_P(LastError, LastErrorOfCallTest, ::testing::ValuesIn(kFailingCalls),
                         [](const ::testing::TestParamInfo<FailingCall> &info) {
                             return std::string(info.param.title);
                         });

TEST(LastError, SuccessfulCallsLeaveItAsItWas)
{
    ASSERT_EQ(NUCLSzListGet(nullptr, 0), nullptr);
    const Reading before = ReadLastError();

    SzList *list = NUCLSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(NUCLSzListAdd(&list, "a", 1), 0);
    ASSERT_STREQ(NUCLSzListGet(list, 0), "a");
    NUCLSzListFree(list);
    ASSERT_EQ(NUCLExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);

    const Reading after = ReadLastError();
    EXPECT_EQ(after.code, before.code);
    EXPECT_STREQ(after.file, before.file);
    EXPECT_EQ(after.line, before.line);
}

TEST(LastError, SetterKeepsWhatItIsGiven)
{
    NUCLErrorSet(0x1234, nullptr, 77);
    const Reading reading = ReadLastError();
    EXPECT_EQ(reading.code, 0x1234u);
    ASSERT_NE(reading.file, nullptr);
    EXPECT_STREQ(reading.file, "");
    EXPECT_EQ(reading.line, 77);
}

}  // namespace
