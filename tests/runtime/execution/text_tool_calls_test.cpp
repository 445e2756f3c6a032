/*
 * Pins down how tool calls written as text in a model's reply are found, turned into structured
 * calls and cut from the reply. Whole replies go through extract_text_tool_calls, which numbers
 * its calls with one counter across the markup forms; name clean-up, bracketed arguments and tag
 * attributes are tested by calling their helpers directly. Arguments are compared as compact JSON
 * text, where object keys come out sorted, so the order in which a reply gives them does not
 * matter.
 */
#include "runtime/execution/text_tool_calls.hpp"

#include <gtest/gtest.h>

namespace zept::runtime::execution {
namespace {

struct ExpectedCall {
  // The prefix tells the markup form, call_xml for call tags and call_txt for the others, while
  // the number runs on across both: one reply can give call_xml_1, call_txt_2 and call_txt_3.
  std::string id;
  std::string name;
  // Comparing text keeps types visible: arguments sent as a JSON string stay a quoted string, an
  // explicit null stays null, and absent arguments become {}.
  std::string arguments;  // compact JSON
};

struct ExtractionCase {
  std::string what;
  std::string reply;
  std::vector<ExpectedCall> calls;
  std::string cleaned;
};

// Text joined by a cut is read again. Cutting <call:x/> out of "<ca<call:x/>ll:y/>" leaves
// "<call:y/>", which becomes the second call; cutting call:a() out of "calcall:a()l:b()" leaves
// "call:b()" in the same way.
TEST(ExtractTextToolCalls, FollowsTheFourStages) {
  // A web_search call without a query takes it from the last two quotes of the reply: q is
  // "first", but query becomes "the real  query", trimmed at the ends, and the quoted text stays
  // in the reply. A tag runs to the next >, even past another tag's start, which is why
  // "<call:web_fetch" turns up as an attribute name.
  const std::vector<ExtractionCase> cases = {
      {"no markup", "  Just an answer.\n", {}, "Just an answer."},
      {"self-closing tag", "Searching <call:web_search query=\"vn gdp 2024\"/> now",
       {{"call_xml_1", "web_search", R"({"query":"vn gdp 2024"})"}}, "Searching  now"},
      {"tag with body",
       "<call:filesystem_write path=\"workings/a.md\">\n  # Title\n</call:filesystem_write>done",
       {{"call_xml_1", "filesystem_write", R"({"content":"# Title","path":"workings/a.md"})"}},
       "done"},
      {"content attribute wins over the body",
       "<call:filesystem_write path='a' content='x'>body</call:filesystem_write>",
       {{"call_xml_1", "filesystem_write", R"({"content":"x","path":"a"})"}}, ""},
      {"tag without > ends stage 1", "see <call:web_search query=x", {},
       "see <call:web_search query=x"},
      {"a later > closes the open tag",
       "<call:web_search query=x <call:web_fetch url=y/>",
       {{"call_xml_1", "web_search", R"({"<call:web_fetch":"url=y","query":"x"})"}}, ""},
      {"a name with a bad character stays", "<call:we$b q=1/> <call:x/>", {}, "<call:we$b q=1/> <call:x/>"},
      {"unclosed tag: the opening tag goes", "<call:system_time>later",
       {{"call_xml_1", "system_time", "{}"}}, "later"},
      {"tool_call with string arguments",
       "<tool_call>{\"name\": \"web.fetch\", \"arguments\": \"{\\\"url\\\":\\\"u\\\"}\"}</tool_call>",
       {{"call_txt_1", "web_fetch", R"("{\"url\":\"u\"}")"}}, ""},
      {"tool_call with invalid JSON", "a<tool_call>{name: x}</tool_call>b", {}, "ab"},
      {"tool_call with text after the value",
       "<tool_call>{\"name\":\"x\"} trailing</tool_call>", {}, ""},
      {"name not a string: tool not consulted",
       "<tool_call>{\"name\": 1, \"tool\": \"y\"}</tool_call>", {}, ""},
      {"tool key, args and parameters",
       "<tool_call>{\"tool\":\"a\",\"args\":null,\"parameters\":{}}</tool_call>"
       "<function_call>{\"name\":\"b\",\"parameters\":[1]}</function_call>",
       {{"call_txt_1", "a", "null"}, {"call_txt_2", "b", "[1]"}}, ""},
      {"invoke with XML parameters",
       "x <invoke><parameter name=\"q\">v</parameter></invoke> y", {}, "x  y"},
      {"an unclosed block pairs with the next closer",
       "<tool_call>oops <tool_call>{\"name\":\"x\"}</tool_call>!", {}, "!"},
      {"fenced block", "```tool_call\n{\"name\":\"math_calculate\",\"arguments\":{\"e\":\"1+1\"}}\n```ok",
       {{"call_txt_1", "math_calculate", R"({"e":"1+1"})"}}, "ok"},
      {"fence and tool with letters is the second opener",
       "```toolbox\n{\"name\":\"x\"}\n```end", {}, "end"},
      {"json_tool fence", "```json_tool {\"name\":\"z\"}```", {{"call_txt_1", "z", "{}"}}, ""},
      {"CALL: in capitals with a quoted phrase", "CALL:web_search(\"hanoi weather\")",
       {{"call_txt_1", "web_search", R"({"query":"hanoi weather"})"}}, ""},
      {"query fallback from the last two quotes",
       "call:web_search(q: \"first\") then \" the real  query \" end",
       {{"call_txt_1", "web_search", R"({"q":"first","query":"the real  query"})"}},
       "then \" the real  query \" end"},
      {"path and limit",
       "call:filesystem_read(path: \"input/a.csv\", limit: 20)",
       {{"call_txt_1", "filesystem_read", R"({"limit":20,"path":"input/a.csv"})"}}, ""},
      {"pairs separated by a space only",
       "call:filesystem_read(path=a limit=2)",
       {{"call_txt_1", "filesystem_read", R"({"path":"a limit=2"})"}}, ""},
      {"JSON inside parentheses is not parsed",
       "call:web_fetch({\"url\": \"http://x\"})",
       {{"call_txt_1", "web_fetch", R"({"query":"{\"url\": \"http://x\"}"})"}}, ""},
      {"a parenthesis inside quotes ends the arguments",
       "call:web_search(query: \"a) b\") tail",
       {{"call_txt_1", "web_search", R"({"query":"a"})"}}, "b\") tail"},
      {"an unclosed parenthesis takes the rest",
       "intro call:system_info(detail: full\nmore text",
       {{"call_txt_1", "system_info", R"({"detail":"full\nmore text"})"}}, "intro"},
      {"bulleted bold line",
       "Steps:\n- **call:system_time()**\nNext", {{"call_txt_1", "system_time", "{}"}},
       "Steps:\nNext"},
      {"prose with a word and a remark", "I will call: lookup (see the notes) soon",
       {{"call_txt_1", "lookup", R"({"query":"see the notes"})"}}, "I will soon"},
      {"recall: counts too", "recall:memo{k=v}", {{"call_txt_1", "memo", R"({"k":"v"})"}}, "re"},
      {"a space inside the name disqualifies it", "call:two words(x)", {}, "call:two words(x)"},
      {"a marker that ends where a refused name ends reads the next word", "call:acall: b(x)",
       {{"call_txt_1", "b", R"({"query":"x"})"}}, "call:a"},
      {"no bracket after the marker", "call: nothing here", {}, "call: nothing here"},
      {"shared counter across the stages",
       "<call:a/> <tool_call>{\"name\":\"b\"}</tool_call> call:c()",
       {{"call_xml_1", "a", "{}"}, {"call_txt_2", "b", "{}"}, {"call_txt_3", "c", "{}"}}, ""},
      {"a marker formed across a removed call", "calcall:a()l:b()", {{"call_txt_1", "a", "{}"}, {"call_txt_2", "b", "{}"}}, ""},
      {"markup made by a removal is found", "<ca<call:x/>ll:y/>", {{"call_xml_1", "x", "{}"}, {"call_xml_2", "y", "{}"}}, ""},
      {"a tag closes at the first closer of its name", "<call:a>x<call:b>y</call:a>z</call:b>",
       {{"call_xml_1", "a", R"({"content":"x<call:b>y"})"}}, "z</call:b>"},
      {"a closer of another name does not close", "<call:a>x</call:b> <call:b>y</call:b>",
       {{"call_xml_1", "a", "{}"}, {"call_xml_2", "b", R"({"content":"y"})"}}, "x</call:b>"},
  };
  for (const auto& c : cases) {
    const auto result = extract_text_tool_calls(c.reply);
    EXPECT_EQ(result.cleaned, c.cleaned) << c.what;
    // A wrong count must end the test here, since the loop below indexes both lists by the
    // expected size. The cleaned text is checked first so that its mismatch is still reported.
    ASSERT_EQ(result.calls.size(), c.calls.size()) << c.what;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(result.calls[i].id, c.calls[i].id) << c.what;
      EXPECT_EQ(result.calls[i].name, c.calls[i].name) << c.what;
      EXPECT_EQ(json::dump(result.calls[i].arguments), c.calls[i].arguments) << c.what;
    }
  }
}

// Answers of a megabyte whose markup never completes: each shape that once read the rest of the
// text for every marker it held comes out whole (its speed is measured by bench_runkit).
TEST(ExtractTextToolCalls, ReadsAMegabyteOfUnfinishedMarkup) {
  // Adds whole units until the text holds at least 1,000,000 bytes, so the last one may overshoot.
  // The 8-byte "<call:x>" fits exactly 125,000 times; the 18-byte "call:web_search()\n" needs
  // 55,556 copies.
  auto repeated = [](std::string_view unit) {
    std::string text;
    while (text.size() < 1'000'000) text += unit;
    return text;
  };
  // Each unclosed tag still counts as a call and only the opening tag is cut, so nothing remains
  // of the text.
  const auto unclosed = extract_text_tool_calls(repeated("<call:x>"));
  EXPECT_EQ(unclosed.calls.size(), 125'000u);
  EXPECT_EQ(unclosed.calls.back().id, "call_xml_125000");
  EXPECT_EQ(unclosed.cleaned, "");

  std::string distinct;
  // After the loop this is one past the last number used, so the closer takes count - 1 and the
  // number of calls equals count.
  int count = 0;
  while (distinct.size() < 1'000'000) distinct += "<call:t" + std::to_string(count++) + ">";
  // Only the last tag has a closer: every other one looks for its own in vain.
  distinct += "body</call:t" + std::to_string(count - 1) + ">";
  const auto named = extract_text_tool_calls(distinct);
  ASSERT_EQ(named.calls.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(named.calls.front().name, "t0");
  EXPECT_EQ(json::dump(named.calls.back().arguments), R"({"content":"body"})");
  EXPECT_EQ(named.cleaned, "");

  // The only bracket follows a space, so a name read up to it ends in "x y". A name with a space
  // is refused, and the text must come back unchanged.
  const std::string long_name = repeated("call:x") + " y(z)";
  const auto unusable = extract_text_tool_calls(long_name);
  EXPECT_TRUE(unusable.calls.empty());
  EXPECT_EQ(unusable.cleaned, long_name);

  // The calls have no arguments, so each query falls back to the last two quotes, which stand in
  // the first line around b. That line is not part of a call and is all that remains.
  const auto searches = extract_text_tool_calls("\"a\" \"b\"\n" + repeated("call:web_search()\n"));
  ASSERT_EQ(searches.calls.size(), 55'556u);
  EXPECT_EQ(json::dump(searches.calls.back().arguments), R"({"query":"b"})");
  EXPECT_EQ(searches.cleaned, "\"a\" \"b\"");
}

// Different prefixes can both go, as in "tools: call:x", but the same one goes only once:
// "tool:tool:x" keeps "tool:x". Matching is case-sensitive, so "Functions.x" keeps its first word
// and only its dot changes.
TEST(NormalizeToolName, DropsPrefixesOnceAndUnderscoresDots) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"  default_api:web.search ", "web_search"},
      {"functions.filesystem_read", "filesystem_read"},
      {"mcp__server__tool", "server__tool"},
      {"mcp.server.tool", "mcp_server_tool"},
      {"tools: call:x", "x"},
      {"tool:tool:x", "tool:x"},
      {"Functions.x", "Functions_x"},
      {"knowledge.store", "knowledge_store"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tool_name(c.in), c.out) << c.in;
}

// Valid JSON is taken as it is. Otherwise pairs are split at commas, semicolons and line breaks,
// not at spaces, and text that gives no pair becomes the query: "(a b=1)" yields "a b=1". A
// repeated key keeps its last value.
TEST(ParseToolArguments, TypesPairsAndFallsBackToQuery) {
  const struct {
    std::string_view in;
    // Unquoted values are typed: TRUE becomes true and -3.5e2 becomes -350.0. Twenty nines exceed
    // 64 bits and turn into the floating-point 1e20, and inf and NaN print as null because JSON
    // has no such numbers.
    std::string_view out;
  } cases[] = {
      {R"({"a": [1, 2]})", R"({"a":[1,2]})"},
      {"[1]", "[1]"},
      {"(a=1; b=TRUE, c=-3.5e2, d='x', e=`y`, f=\"\")",
       R"({"a":1,"b":true,"c":-350.0,"d":"x","e":"y","f":""})"},
      {"(n=99999999999999999999)", R"({"n":1e20})"},
      {"(x=inf, y=NaN, z=+7, w=.5, v=5.)", R"({"v":5.0,"w":0.5,"x":null,"y":null,"z":7})"},
      {"(a=1, a=2)", R"({"a":2})"},
      {"((k: v))", R"j({"query":"(k: v)"})j"},
      {"{{k: v)", R"({"k":"v"})"},
      {"(\"only text\")", R"({"query":"only text"})"},
      {"()", "{}"},
      {"(a b=1)", R"({"query":"a b=1"})"},
      {"(x=1\ny=2)", R"({"x":1,"y":2})"},
      {"(ký_tự=đúng)", R"({"ký_tự":"đúng"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(parse_tool_arguments(c.in)), c.out) << c.in;
}

// Values stay strings here, so k=2 gives "2". A space can stand for the equals sign, which makes
// "alpha beta" one pair, while a slash ends a name with an empty value. An unclosed quote runs to
// the end of the input, and a lone backslash there is dropped.
TEST(ParseCallAttributes, ReadsQuotedBareAndEmptyValues) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {R"(path="a b" mode='w')", R"({"mode":"w","path":"a b"})"},
      {R"(q="say \"hi\"\\")", R"({"q":"say \"hi\"\\"})"},
      {"alpha beta", R"({"alpha":"beta"})"},
      {"k=v=w next", R"({"k":"v=w","next":""})"},
      {"flag/ other>", R"({"flag":"","other":""})"},
      {"/ = >a", R"({"a":""})"},
      {"x =  ", R"({"x":""})"},
      {"u=\"open", R"({"u":"open"})"},
      {"k=1 k=2", R"({"k":"2"})"},
      {"t=\"a\\", R"({"t":"a"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(parse_call_attributes(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace zept::runtime::execution
