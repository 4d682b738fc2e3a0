// Texts for a terminal: bytes that would drive it are quoted, text is not.

#include "util/text.h"

#include <gtest/gtest.h>

namespace {

// Quoting is all or nothing. One control or unassigned byte puts the whole text in double quotes,
// writes such bytes as three octal digits (ESC, 0x1B, becomes \033) and escapes backslashes and
// quotes. Without one the text comes back unchanged, backslashes included.
TEST(QuotedForTerminal, ControlBytesQuoteTheWholeText)
{
    using namespace std::string_literals;
    // Some literals are split after a hex escape because a following e or a would be read as one
    // more hex digit. The NUL case needs the s suffix, since a conversion from a plain literal
    // would stop at the NUL.
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"plain ASCII", "a file.txt", "a file.txt"},
        {"a path's backslashes and a quote, without a control byte", "C:\\dir\\a\"b", "C:\\dir\\a\"b"},
        {"Windows-1250 letters", "\xE8" "esk\xFD \x80 \x9B", "\xE8" "esk\xFD \x80 \x9B"},
        {"UTF-8 letters, and a no-break space", "\xC4\x8D\xC2\xA0\xF0\x9F\x98\x80", "\xC4\x8D\xC2\xA0\xF0\x9F\x98\x80"},
        {"an unassigned byte inside a UTF-8 sequence", "\xE2\x80\x98" "a\xE2\x81\xA0", "\xE2\x80\x98" "a\xE2\x81\xA0"},
        {"a title-setting ESC sequence", "a\x1B]0;x\x07.txt", "\"a\\033]0;x\\007.txt\""},
        {"LF, CR, tab and the last C0 byte", "a\nb\rc\td\x1F", "\"a\\012b\\015c\\011d\\037\""},
        {"NUL", "a\0b"s, "\"a\\000b\""},
        {"DEL", "a\x7F", "\"a\\177\""},
        {"backslashes and quotes beside a control byte", "dir\\a\"\x1B", "\"dir\\\\a\\\"\\033\""},
        {"C1 controls in UTF-8, both bytes", "\xC2\x80\xC2\x9B" "x\xC2\x9F", "\"\\302\\200\\302\\233x\\302\\237\""},
        {"the five bytes Windows-1250 leaves unassigned", "\x81\x83\x88\x90\x98", "\"\\201\\203\\210\\220\\230\""},
        {"a sequence cut short: its lead is a letter, its last byte unassigned", "\xE2\x81",
         "\"\xE2\\201\""},
        {"C2 before ASCII is a letter", "\xC2" "A\x1B", "\"\xC2" "A\\033\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quotedForTerminal(c.bytes), c.shown) << c.what;
        // Quoting adds at least the two quote marks, so a shown text that differs from the input
        // means a control byte was found.
        EXPECT_EQ(holdsControlByte(c.bytes), c.shown != c.bytes) << c.what;
    }
}

}  // namespace
