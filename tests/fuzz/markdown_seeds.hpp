/*
 * Two tables feed the input generator: it runs each seed unchanged first, then takes seeds as the
 * base of a mutation or splices them in whole, and inserts markers at random byte offsets. Entries
 * are picked by remainder of the table size, so neither table may be empty, and adding or
 * reordering entries changes the inputs a fixed random seed yields.
 */
#pragma once

// Starting inputs of the Markdown fuzz targets: the cases the parser's tests pin down, and the
// markers mutations splice in.

#include <string_view>

namespace zept::fuzz {

inline constexpr std::string_view k_seeds[] = {
    "",
    "a\r\nb\n",
    "\n\n\n",
    "#Title\n##### Five\n#\n#### Four",
    "```json\n  {\"a\": 1}",
    "~~~\nx\n```\ny\n  ~~~ tail",
    "- a\n1. b\n  * c",
    "1. a\n- b",
    "2024. A good year\n1) x",
    "| a | b |\n|:---|---:|\n| 1 | 2 |",
    "| a | b |\n| - | - |",
    "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 | 4 | 5 |\n| 1 |",
    "![logo](  img/a.png  ) tail\n![logo]",
    "![x](https://example.com/a.png)\n![](data:image/png;base64,AA)",
    "text\n---\n\n---",
    "> a\n>\n> b\n> > x",
    "a **b** c\n****\nsee [docs](guide.md) now\n[a](b\nuse `x` and **y**\na `b",
    "*single* __x__ a **bcd x**",
    "[l](https://example.com/a) [m](mailto:a@b.c) [f](ftp://x) [](https://x.y)",
    "Tiếng Việt có dấu: ắ ằ ẳ ẵ ặ ơ ư đ Đ",
    "ภาษาไทย 中文 日本語です 한국어 العربية हिन्दी",
    "# Heading\n\nParagraph with **bold**, `code` and a [link](https://x.y).\n\n```\ncode\n```\n",
};

// Not all are valid UTF-8: "\xff", "\x80", "\xc3" and "\xe0\x80" are stray or cut sequences.
inline constexpr std::string_view k_markers[] = {
    "**",   "```",   "~~~", "\r",     "\n",     "\r\n",   "|",         "---",
    "> ",   "- ",    "* ",  "1. ",    "# ",     "#### ",  "![",        "](",
    "[",    "]",     "(",   ")",      "`",      "\xff",   "\xe0\x80",  "\xc3",
    "\x80", "|---|", "\t",  "\u00a0", "\u3000", "\u0301", "\U0001F600"};

}  // namespace zept::fuzz
