#include "util/messages.h"

#include "platform/fs.h"

#include <gtest/gtest.h>

namespace {

std::string systemText(std::uint32_t code)
{
    std::string text;
    return platform::errorText(code, text) ? "- " + text : "";
}

TEST(ErrorReport, Composition)
{
    const struct {
        const char* text;
        bool withSystemError;
        std::uint32_t code;
        std::string expected;
    } cases[] = {
        {nullptr, true, 2, "err: 0x00000002 (2)" + systemText(2)},
        {"", true, 2, "err: 0x00000002 (2)" + systemText(2)},
        {"Copy failed", true, 2, "Copy failed\n\nerr: 0x00000002 (2)" + systemText(2)},
        {"Copy failed", false, 2, "Copy failed\n\n"},
        {"Copy failed", true, 0, "Copy failed\n\n"},
        {nullptr, true, 0, ""},
        {nullptr, true, 255, "err: 0x000000FF (255)" + systemText(255)},
        {nullptr, true, 0x80070005u, "err: 0x80070005 (2147942405)" + systemText(0x80070005u)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(composeErrorReport(c.text, c.withSystemError, c.code), c.expected) << c.code;
}

}  // namespace
