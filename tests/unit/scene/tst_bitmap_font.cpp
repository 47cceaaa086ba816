#include "bitmap_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace scene::font {
namespace {

std::string rowsOf(char c) {
    return std::string(reinterpret_cast<const char*>(glyphRows(c)), kGlyphHeight);
}

TEST(BitmapFont, EveryPrintableCharacterHasItsOwnGlyph) {
    // Two characters sharing a bitmap is a slip in the table that the eye misses.
    std::map<std::string, char> seen;
    for (char c = '!'; c <= '~'; ++c) {
        const std::string rows = rowsOf(c);
        EXPECT_NE(rows, std::string(kGlyphHeight, '\0')) << "blank glyph for '" << c << "'";
        for (const char bits : rows) {
            EXPECT_EQ(static_cast<uint8_t>(bits) >> kGlyphWidth, 0) << "'" << c << "' is wider than the cell";
        }
        const auto [it, inserted] = seen.emplace(rows, c);
        EXPECT_TRUE(inserted) << "'" << c << "' looks like '" << it->second << "'";
    }
    EXPECT_EQ(rowsOf(' '), std::string(kGlyphHeight, '\0'));
}

TEST(BitmapFont, CharactersOutsideAsciiDrawAsQuestionMark) {
    for (const char c : {'\0', '\t', '\x7f', '\x80', '\xff'}) {
        EXPECT_EQ(rowsOf(c), rowsOf('?')) << int(static_cast<unsigned char>(c));
    }
}

TEST(BitmapFont, VietnameseLettersFoldToTheirBaseLetter) {
    struct Case {
        const char* utf8;
        const char* ascii;
    };
    const Case cases[] = {
        {"àáảãạăằắẳẵặâầấẩẫậ", "aaaaaaaaaaaaaaaaa"},
        {"ÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬ", "AAAAAAAAAAAAAAAAA"},
        {"èéẻẽẹêềếểễệ", "eeeeeeeeeee"},
        {"ÈÉẺẼẸÊỀẾỂỄỆ", "EEEEEEEEEEE"},
        {"ìíỉĩị", "iiiii"},
        {"ÌÍỈĨỊ", "IIIII"},
        {"òóỏõọôồốổỗộơờớởỡợ", "ooooooooooooooooo"},
        {"ÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢ", "OOOOOOOOOOOOOOOOO"},
        {"ùúủũụưừứửữự", "uuuuuuuuuuu"},
        {"ÙÚỦŨỤƯỪỨỬỮỰ", "UUUUUUUUUUU"},
        {"ỳýỷỹỵ", "yyyyy"},
        {"ỲÝỶỸỴ", "YYYYY"},
        {"đĐ", "dD"},
        {"Đường Nguyễn Huệ", "Duong Nguyen Hue"},
        // Other Latin scripts come along.
        {"Ærø Straße Çay ñandú", "?ro Stra?e Cay nandu"},
        // Decomposed form: the combining marks disappear.
        {"Vie\xcc\xa3\xcc\x82t", "Viet"},
        {"CAM-01_(B)/x.y:z #2", "CAM-01_(B)/x.y:z #2"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toFontText(c.utf8), c.ascii) << c.utf8;
    }
}

TEST(BitmapFont, EverythingElseBecomesQuestionMarks) {
    struct Case {
        std::string utf8;
        const char* ascii;
    };
    const Case cases[] = {
        {"\xe4\xb8\xad 1", "? 1"},         // CJK
        {"\xf0\x9f\x98\x80!", "?!"},       // emoji
        {"a\tb\nc", "a?b?c"},              // control characters
        {std::string("a\0b", 3), "a?b"},   // embedded NUL
        {"\x80\xbf", "??"},                // stray continuation bytes
        {"\xc0\xaf", "??"},                // overlong '/'
        {"\xe0\x80\xaf", "???"},           // overlong, three bytes
        {"\xed\xa0\x80", "???"},           // UTF-16 surrogate
        {"\xf4\x90\x80\x80", "????"},      // beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", "?????"}, // five-byte form
        {"ab\xe1\xba", "ab?"},             // cut short at the end
        {"\xe1\xba\x41", "?A"},            // cut short by an ASCII 'A'
        {"\xc3\xc3\xa0", "?a"},            // lead byte, then a whole letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toFontText(c.utf8), c.ascii);
    }
}

} // namespace
} // namespace scene::font
