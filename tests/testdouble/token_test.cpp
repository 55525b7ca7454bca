// Texts as tokens: the double writes what scenario.h's Token() writes, and
// reads back exactly the texts it stands for.

#include "token.h"

#include <gtest/gtest.h>

#include "scenario.h"

namespace testdouble {
namespace {

// Checks the text encoding in both directions against Token(): AppendToken must add the same token
// after what the string already holds, and DecodeToken must turn it back into the same text, with
// a null text kept apart from the word null.
TEST(TokenTest, DoubleAndTestsAgreeAndEveryTokenReadsBack)
{
    const std::vector<Text> texts = {
        std::nullopt,  Text(""),       Text("null"),          Text("AZaz09/._-"),
        Text("a b"),   Text("%"),      Text("="),             Text("x\"y\\z"),
        Text("\n\r\t"), Text("\x01\x7F\x80\xFF"), Text("/srv/caf\xC3\xA9"),
    };
    for (const Text &text : texts) {
        const std::string expected = Token(text);
        SCOPED_TRACE(expected);
        std::string written = "prefix";
        AppendToken(written, text ? text->c_str() : nullptr);
        EXPECT_EQ(written, "prefix" + expected);

        // Starts from a text that is not in the list, so a decode that stores nothing fails.
        Text read = Text("unchanged");
        ASSERT_TRUE(DecodeToken(expected, &read));
        EXPECT_EQ(read, text);
    }
}

TEST(TokenTest, EncodedPlainBytesReadAsThemselves)
{
    Text read;
    ASSERT_TRUE(DecodeToken("=%41%2F", &read));
    EXPECT_EQ(read, Text("A/"));
}

TEST(TokenTest, WhatIsNoTokenIsRejected)
{
    // The digits of an escape must be upper case: =%4a is refused although =%2F is read.
    for (const char *token : {"", "NULL", "abc", "nul", "=a b", "=a=b", "=%", "=%4", "=%4g",
                              "=%4a", "=%00", "=caf\xC3\xA9"}) {
        SCOPED_TRACE(token);
        Text read = Text("unchanged");
        EXPECT_FALSE(DecodeToken(token, &read));
    }
}

}  // namespace
}  // namespace testdouble
