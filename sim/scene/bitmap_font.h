#pragma once

// A small fixed-cell bitmap font for the picture overlays. It draws printable
// ASCII only; toFontText() folds UTF-8 text (camera names are often
// Vietnamese) into that set.

#include <cstdint>
#include <string>
#include <string_view>

namespace scene::font {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 8;
// Rows above the baseline; only descenders (g j p q y) reach below.
constexpr int kCapHeight = 7;
// One blank column between glyphs.
constexpr int kAdvance = kGlyphWidth + 1;

// kGlyphHeight rows, top first; bit (kGlyphWidth - 1 - column) is set where the
// glyph is lit. Anything outside printable ASCII gets the glyph of '?'.
const uint8_t* glyphRows(char c);

// Decodes UTF-8 and returns printable ASCII: Latin letters with diacritics
// become their base letter, combining marks vanish, and anything else
// (including malformed bytes) becomes '?'.
std::string toFontText(std::string_view utf8);

} // namespace scene::font
