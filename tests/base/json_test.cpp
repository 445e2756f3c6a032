/*
 * Fixes the JSON text that the program reads and writes, down to number forms and error wordings.
 * The tests go from the bottom up: numbers and strings first, then whole values through parsing
 * and dumping, and last C++ structs that are written and read by way of a table of their fields.
 * Values sort their members by name, while structs keep the order in which their fields are
 * declared. The fast string quoting is compared with the JSON library's own output.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "support/read_cases.hpp"

namespace zept::json {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

class DoubleFormat : public testing::TestWithParam<NumberCase> {};

TEST_P(DoubleFormat, WritesShortestRoundTripForm) {
  EXPECT_EQ(format_double(GetParam().value), GetParam().text);
}

// Whole numbers keep ".0", so that they read back as floating point. The pairs around the switch
// to exponents matter most: 1e15 is written out and 1e16 is not, 0.00001 is written out and
// 0.000001 becomes 1e-6. JSON has no infinity or NaN, so both become null.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DoubleFormat,
    testing::Values(NumberCase{1.0, "1.0"}, NumberCase{0.5, "0.5"}, NumberCase{-2.0, "-2.0"},
                    NumberCase{0.1, "0.1"}, NumberCase{0.0, "0.0"}, NumberCase{123.456, "123.456"},
                    NumberCase{1e15, "1000000000000000.0"}, NumberCase{1e16, "1e16"},
                    NumberCase{1.5e300, "1.5e300"}, NumberCase{0.0001, "0.0001"},
                    NumberCase{0.00001, "0.00001"}, NumberCase{0.000001, "1e-6"},
                    NumberCase{1.25e-7, "1.25e-7"},
                    NumberCase{std::numeric_limits<double>::infinity(), "null"},
                    NumberCase{std::nan(""), "null"}));

TEST(FloatFormat, UsesSinglePrecisionShortestForm) {
  // Widened to double first, 0.1f would print as 0.10000000149011612; the shortest form has to be
  // found in single precision.
  EXPECT_EQ(format_float(0.1f), "0.1");
  EXPECT_EQ(format_float(1.0f), "1.0");
  EXPECT_EQ(format_float(-0.333333f), "-0.333333");
  EXPECT_EQ(format_float(std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(Quote, EscapesControlCharactersInLowercaseHexAndKeepsUnicode) {
  EXPECT_EQ(quote("a\"b\\c\n\t\r\b\f"), R"("a\"b\\c\n\t\r\b\f")");
  EXPECT_EQ(quote(std::string("\x01\x1f", 2)), R"("\u0001\u001f")");
  EXPECT_EQ(quote("caf\xc3\xa9 \xe2\x86\x92"), "\"caf\xc3\xa9 \xe2\x86\x92\"");
  // Invalid bytes cannot be written as JSON and become U+FFFD.
  EXPECT_EQ(quote("a\xff"), "\"a\xef\xbf\xbd\"");
}

// Plain text is passed over eight bytes at a time: every byte that may need an escape, at every
// place within and around such a word, is written as the JSON library writes it.
TEST(Quote, EscapesEveryByteWhereverItStands) {
  for (int byte = 0; byte < 0x80; ++byte) {
    // Places 0 to 16 cover two whole words of eight bytes and the first byte of the third.
    for (std::size_t place = 0; place < 17; ++place) {
      std::string text(24, 'a');
      text[place] = static_cast<char>(byte);
      // A second character to escape moves from the end towards the first, from index 23 down to
      // 15, so that two escapes meet at changing distances. The two indexes never coincide: at
      // place 15 the quote is at 16, and at place 16 it is at 15.
      text[23 - place / 2] = '"';
      ASSERT_EQ(quote(text), Value(text).dump()) << byte << " at " << place;
    }
  }
}

// The bytes beyond ASCII, which the escapes leave as they are, at every place of a word (alone,
// each is no UTF-8 and becomes U+FFFD), and texts that mix escapes, plain ASCII and characters
// beyond it at random: as the JSON library writes them with its U+FFFD for what is no UTF-8.
TEST(Quote, BytesBeyondAsciiAndMixedTextsAreWrittenAsTheJsonLibraryDoes) {
  // Compact output with characters beyond ASCII left unescaped. The replacing handler is needed
  // because the library's default one throws on invalid UTF-8.
  const auto library = [](const std::string& text) {
    return Value(text).dump(-1, ' ', false, Value::error_handler_t::replace);
  };
  for (int byte = 0x80; byte < 0x100; ++byte) {
    for (std::size_t place = 0; place < 17; ++place) {
      std::string text(17, 'a');
      text[place] = static_cast<char>(byte);
      EXPECT_EQ(quote(text), library(text)) << "byte " << byte << " at " << place;
    }
  }
  // The zero byte is built with a length, as the literal "\0" would convert to an empty string.
  const std::string pieces[] = {
      "\"",   "\\",   "\n",          "\t",           std::string(1, '\0'), "\x1f",
      "\x7f", "word", "caf\xc3\xa9", "\xe2\x86\x92", "\xf0\x9f\x98\x80"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(63);
  for (int n = 0; n < 500; ++n) {
    std::string text;
    // Between 0 and 39 pieces, so the empty text can occur too.
    for (auto count = random() % 40; count > 0; --count)
      text += pieces[random() % std::size(pieces)];
    EXPECT_EQ(quote(text), library(text)) << library(text);
  }
}

TEST(Dump, SortsMembersAndWritesNumbersInTheSystemForm) {
  auto value = parse_text(R"({"b":1,"a":[2.0,3.5,null,true],"c":{"z":"x","y":-4}})");
  ASSERT_TRUE(value);
  // Members are sorted at both levels while array order stays. 2.0 remains a floating point number
  // and 1 an integer.
  EXPECT_EQ(dump(*value), R"({"a":[2.0,3.5,null,true],"b":1,"c":{"y":-4,"z":"x"}})");
}

TEST(Dump, PrettyFormIndentsTwoBlanksAndWritesEmptyContainersAsBrackets) {
  auto value = parse_text(R"({"a":[],"b":{},"c":[1,{"d":null}]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(
      dump_pretty(*value),
      "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
}

TEST(Parse, RefusesDuplicatesDepthBomAndTrailingText) {
  // Names are compared within one object only: the inner "a" is no duplicate, the second outer one
  // is.
  auto duplicate = parse_text(R"({"a":1,"b":{"a":1},"a":2})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "duplicate field `a`");

  EXPECT_TRUE(parse_text(R"({"a":{"a":1}})"));

  // The limit itself is already too deep: k_max_depth - 1 nested arrays pass and k_max_depth are
  // refused.
  std::string deep_ok(k_max_depth - 1, '[');
  deep_ok += std::string(k_max_depth - 1, ']');
  EXPECT_TRUE(parse_text(deep_ok));
  std::string too_deep(k_max_depth, '[');
  too_deep += std::string(k_max_depth, ']');
  auto refused = parse_text(too_deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded");
  // A hostile depth far beyond the limit is refused the same way, without exhausting the stack.
  EXPECT_FALSE(parse_text(std::string(1000000, '[')));

  // A byte order mark is not skipped as white space would be.
  EXPECT_FALSE(parse_text("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(parse_text("{} x"));
  auto failed = parse_text("{");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Validation);
  EXPECT_TRUE(failed.error().display().starts_with("validation error: parse error"));
}

// Wide values keep every member, in order of name, and are refused for the same reasons as
// narrow ones: a duplicate far from its first occurrence, a nesting level past the limit inside
// the last member.
TEST(Parse, WideObjectsAndArraysKeepEveryMemberAndTheirRefusals) {
  constexpr int k_width = 50000;
  // The closing brace is left off so that each case below can append one more member before it.
  // Member 7, for example, is "m7":{"v":[7]}.
  std::string wide = "{";
  for (int i = 0; i < k_width; ++i)
    wide += (i > 0 ? ",\"m" : "\"m") + std::to_string(i) + "\":{\"v\":[" + std::to_string(i) + "]}";
  const std::string whole = wide + "}";
  auto parsed = parse_text(whole);
  // The streamed message is evaluated only when the check fails, so the error is not asked for on
  // a success.
  ASSERT_TRUE(parsed) << parsed.error().text();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(k_width));
  EXPECT_EQ(parsed->at("m49999").at("v").at(0), 49999);

  struct Case {
    std::string text;
    ParseOptions options;
    std::string refusal;  // empty: accepted
  };
  // The outer object counts as a level: with k_max_depth - 1 arrays inside it the depth reaches
  // the limit and is refused, with k_max_depth - 2 it stays one below and passes. The column in
  // the last case counts from 1 and points at the unexpected bracket, the eleventh character of
  // the appended ,"x":[1,2,] and so at wide.size() + 11.
  const Case cases[] = {
      {wide + ",\"m0\":1}", {}, "duplicate field `m0`"},
      {wide + ",\"m0\":1}", {.refuse_duplicates = false}, ""},
      {wide + ",\"deep\":" + std::string(k_max_depth - 1, '[') + std::string(k_max_depth - 1, ']') +
           "}",
       {},
       "recursion limit exceeded"},
      {wide + ",\"deep\":" + std::string(k_max_depth - 2, '[') + std::string(k_max_depth - 2, ']') +
           "}",
       {},
       ""},
      {wide + ",\"x\":[1,2,]}",
       {},
       "parse error at line 1, column " + std::to_string(wide.size() + 11) +
           ": syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, c.options);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << result.error().text();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), c.refusal);
    }
  }
  // Without refusing duplicates, the last occurrence is kept.
  EXPECT_EQ(parse_text(wide + ",\"m0\":1}", {.refuse_duplicates = false})->at("m0"), 1);
}

enum class Colour { Red, DarkBlue };
}  // namespace

// The unnamed namespace is closed around this specialization because a template can be specialized
// only in a namespace that encloses it. The texts follow the order of the enumerators, so a new
// enumerator needs its text at the same position.
template <>
struct EnumTexts<Colour> {
  static constexpr std::array<std::string_view, 2> k_texts{"red", "dark_blue"};
};

namespace {

// The smallest readable and writable struct. Its k_name appears in refusals, as in "expected
// struct Inner", and k_fields ties each JSON name to a member.
struct Inner {
  std::string label;
  static constexpr std::string_view k_name = "Inner";
  static constexpr auto k_fields = std::make_tuple(field("label", &Inner::label));
};

// Has one member of each sort that the reader tells apart. An optional member may be missing from
// the input, while extra must be present although null is a valid value for it.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 0;
  std::optional<double> ratio;
  Value extra;
  std::vector<Inner> items;
  std::optional<Colour> colour;
  static constexpr std::string_view k_name = "Sample";
  // This order is both the order of writing and the meaning of positions when a struct is read
  // from an array. Presence::Defaulted lets colour be left off the end of such an array.
  static constexpr auto k_fields = std::make_tuple(
      field("name", &Sample::name), field("note", &Sample::note), field("count", &Sample::count),
      field("ratio", &Sample::ratio), field("extra", &Sample::extra),
      field("items", &Sample::items), field("colour", &Sample::colour, Presence::Defaulted));
};

TEST(RecordWriter, WritesDeclaredOrderAndNullForAbsentMembers) {
  // The extra value is parsed from text with z before a, to show that a nested value is sorted
  // even where the struct around it keeps its declared order.
  Sample sample{"n",     std::nullopt,    3, 2.0, parse_text(R"({"z":1,"a":2})").value(),
                {{"x"}}, Colour::DarkBlue};
  EXPECT_EQ(to_json_text(sample),
            R"({"name":"n","note":null,"count":3,"ratio":2.0,"extra":{"a":2,"z":1},)"
            R"("items":[{"label":"x"}],"colour":"dark_blue"})");
  EXPECT_EQ(to_json_pretty(Inner{"x"}), "{\n  \"label\": \"x\"\n}");
  // Going through a value loses the declared order: the members come out sorted by name, but the
  // absent note is still null.
  EXPECT_EQ(dump(to_value(sample)),
            R"({"colour":"dark_blue","count":3,"extra":{"a":2,"z":1},"items":[{"label":"x"}],)"
            R"("name":"n","note":null,"ratio":2.0})");
}

using testing_support::ReadCase;

class RecordReader : public testing::TestWithParam<ReadCase> {};

TEST_P(RecordReader, AcceptsOrRefusesWithTheReadersMessage) {
  testing_support::expect_read_case<Sample>(GetParam());
}

// Each case pairs an input with the refusal expected for it, empty where the input is accepted.
// Unknown members are ignored. A count of 4294967295, the largest u32, passes and one more is
// refused; 5.0 is refused although it is whole, while the integer 1 is fine for ratio. An enum may
// also be written as {"red":null}. As an array, Sample needs six elements and takes seven: five
// are too few, and the message then names all 7 fields, and eight are too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordReader,
    testing::Values(
        ReadCase{R"({"name":"a","count":1,"extra":null,"items":[],"unknown":5})", ""},
        ReadCase{R"({"name":"a","count":1,"items":[]})", "missing field `extra`"},
        ReadCase{R"({"count":1,"extra":1,"items":[]})", "missing field `name`"},
        ReadCase{R"({"name":"a","count":5.0,"extra":1,"items":[]})",
                 "invalid type: floating point `5.0`, expected u32"},
        ReadCase{R"({"name":"a","count":-1,"extra":1,"items":[]})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{R"({"name":"a","count":4294967296,"extra":1,"items":[]})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{R"({"name":"a","count":4294967295,"ratio":1,"extra":1,"items":[]})", ""},
        ReadCase{R"({"name":null,"count":1,"extra":1,"items":[]})",
                 "invalid type: null, expected a string"},
        ReadCase{R"({"name":"a","count":1,"extra":1,"items":[],"colour":"Red"})",
                 "unknown variant `Red`, expected one of `red`, `dark_blue`"},
        ReadCase{R"({"name":"a","count":1,"extra":1,"items":[],"colour":{"red":null}})", ""},
        ReadCase{R"({"name":"a","count":1,"extra":1,"items":[],"colour":{"red":1}})",
                 "invalid type: integer `1`, expected unit variant"},
        ReadCase{R"(["a",null,1,null,{},[]])", ""},
        ReadCase{R"(["a",null,1,null,{},[],"red"])", ""},
        ReadCase{R"(["a",null,1,null,{}])",
                 "invalid length 5, expected struct Sample with 7 elements"},
        ReadCase{R"(["a",null,1,null,{},[],"red",1])",
                 "invalid length 8, expected fewer elements in array"},
        ReadCase{R"("text")", "invalid type: string \"text\", expected struct Sample"},
        ReadCase{R"({"name":"a","count":1,"extra":1,"items":[{"label":2}]})",
                 "invalid type: integer `2`, expected a string"}));

TEST(RecordReader, SingularLengthMessage) {
  auto record = read<Inner>(Value::array());
  // An empty array is read as a struct with no positions filled. With one field, the message must
  // say "element", not "elements".
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "invalid length 0, expected struct Inner with 1 element");
}

TEST(RecordReader, FromJsonTextRefusesDuplicateMembersAsValidation) {
  // The duplicate is refused while the text is parsed, before any field is read. The error is an
  // AppError here and so has the validation prefix, whereas read gives the bare message.
  auto record = from_json_text<Inner>(R"({"label":"a","label":"b"})");
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().display(), "validation error: duplicate field `label`");
}

}  // namespace
}  // namespace zept::json
