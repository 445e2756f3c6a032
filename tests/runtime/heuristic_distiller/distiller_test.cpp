// The distiller's cleaning, tags, key and title, as one table with the expected outputs.

#include "runtime/heuristic_distiller/distiller.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/text.hpp"

namespace zept::runtime::heuristic_distiller {
namespace {

// Each row goes through clean_model_output alone and then through distill, whose record must hold
// exactly that cleaned text.
TEST(Distiller, CleansTitlesAndTags) {
  struct Case {
    std::string name;
    std::string prompt;
    std::string content;
    std::string cleaned;  // empty: no record
    std::string title;
    // Words come from the prompt first, then from the cleaned text, without repeats, stop words or
    // words under three bytes, and stop at six. So "alpha alpha beta" with "gamma delta beta
    // epsilon zeta eta theta" gives alpha, beta, gamma, delta, epsilon, zeta.
    std::string slug;
  };
  // Ninety characters overrun the title, which is cut to 80, while the tag and the slug keep the
  // whole word.
  const std::string long_line(90, 'w');
  const Case cases[] = {
      {"white space only", "p", " \n\t\u3000 ", "", "", ""},
      {"only a plan", "p", "<plan>\n1. do\n</plan>", "", "", ""},
      {"pleasantries in any case", "summarize quarterly revenue",
       "Sure, here is the summary:\n# **Quarterly Revenue**\nRevenue grew 12% in Hanoi.\nHope this "
       "helps!",
       "# **Quarterly Revenue**\nRevenue grew 12% in Hanoi.", "**Quarterly Revenue",
       "summarize_quarterly_revenue_grew_hanoi"},
      {"upper-case opening and closing", "x", "SURE, HERE IS the list\nbody line\nHOPE THIS HELPS",
       "body line", "body line", "body_line"},
      {"opening phrase inside a line ending with a colon", "x",
       "Okay, here is the result:\nkept one", "kept one", "kept one", "kept_one"},
      {"a colon line without a phrase stays", "x", "Results:\nvalue", "Results:\nvalue",
       "Results:", "results_value"},
      {"closing brackets, several in a row", "x", "Body text\n(a note)\n*(another)*\n(",
       "Body text\n(a note)\n*(another)*\n(", "Body text", "body_text_note_another"},
      {"closing brackets all dropped", "x", "Body text\n(a note)\n*(another)*", "Body text",
       "Body text", "body_text"},
      {"thought block in capitals over lines", "x", "<THOUGHT>line\nline</Thought>Answer here",
       "Answer here", "Answer here", "answer_here"},
      {"indentation goes, blank lines stay", "x", "  first\n\n    second  ", "first\n\nsecond",
       "first", "first_second"},
      {"tool-call markup", "x",
       "- **[call:web_search]** done\ncall:fs.read{\"p\":1} text\n<call:x a=\"1\"/>kept",
       "done\ntext\nkept", "done", "done_text_kept"},
      {"only stop words and short words", "the and", "for data\nto be", "for data\nto be",
       "for data", "knowledge_record"},
      {"repeated words once, six at most", "alpha alpha beta",
       "gamma delta beta epsilon zeta eta theta", "gamma delta beta epsilon zeta eta theta",
       "gamma delta beta epsilon zeta eta theta", "alpha_beta_gamma_delta_epsilon_zeta"},
      {"hash space stars", "x", "# **Word**", "# **Word**", "**Word", "word"},
      {"only marks", "x", "#***\nnext", "#***\nnext", "Knowledge Entry", "next"},
      {"long first line", "x", long_line, long_line, std::string(80, 'w'), long_line},
      {"german phrases with capitals", "x",
       "Hier sind die Details:\nInhalt\nIch hoffe, das hilft Ihnen weiter.", "Inhalt", "Inhalt",
       "inhalt"},
      {"vietnamese opening and keywords", "Tóm tắt",
       "Dạ vâng, đây ạ\nDoanh thu tăng ở Hà Nội\nHy vọng thông tin này hữu ích",
       "Doanh thu tăng ở Hà Nội", "Doanh thu tăng ở Hà Nội",
       "tóm_tắt_doanh_thu_tăng_ở"},  // "ở" is 3 bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_model_output(c.content), c.cleaned) << c.name;
    const auto records = distill(c.prompt, c.content, std::nullopt);
    // White space or a lone plan cleans to nothing, and distill must then give no record; the skip
    // keeps the checks below from indexing an empty vector.
    if (c.cleaned.empty()) {
      EXPECT_TRUE(records.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].title, c.title) << c.name;
    EXPECT_EQ(records[0].content, c.cleaned) << c.name;
    // knowledge_record only fills the key when no word qualifies; it is not a tag, so the tag list
    // must then be empty.
    EXPECT_EQ(text::join(records[0].tags, "_"), c.slug == "knowledge_record" ? "" : c.slug)
        << c.name;
    // With no project the key starts with global. The slug goes into the expression unescaped, so
    // a new row's slug must hold no regex metacharacters.
    EXPECT_TRUE(
        std::regex_match(records[0].key, std::regex("global:knowledge:" + c.slug + ":[0-9a-f]{8}")))
        << c.name << ": " << records[0].key;
  }
}

TEST(Distiller, ProjectKeysAndFreshIds) {
  const auto a = distill("p", "Body", std::string("p1"));
  const auto b = distill("p", "Body", std::string("p1"));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].key.starts_with("project:p1:knowledge:body:")) << a[0].key;
  // The inputs are identical, so the end of the key cannot depend on them alone.
  EXPECT_NE(a[0].key, b[0].key);
}

TEST(Distiller, NormalisesKeywordsCharacterForCharacter) {
  // Only ASCII letters are lower-cased, so À and É stay. Each mark or line break becomes its own
  // space, which is why "%\n" leaves two.
  EXPECT_EQ(normalize_text_for_keywords("ABC-déF_ÀÉ 12%\n"), "abc déf ÀÉ 12  ");
  // Seven letters and two marks make nine characters; replacing the three-byte "、" byte by byte
  // would give eleven.
  EXPECT_EQ(text::char_count(normalize_text_for_keywords("日本語、テキスト!")), 9u);
}

TEST(Distiller, HugeInputsTakeLinearTime) {
  // Unclosed markup and a long run of lines: every expression and phrase scan stays linear, so
  // this finishes; a quadratic pass over 4 MiB would not within the test's time.
  std::string huge;
  // Each line is 42 bytes, 4.2 million in all, and opens tags that never close, so a pattern
  // seeking the end from every start would rescan the rest each time.
  for (int i = 0; i < 100000; ++i)
    huge += "<plan><thought><call:x here is the text (\n";
  const auto records = distill("p", huge, std::nullopt);
  // An unclosed tag must not swallow the text, so a record still results.
  ASSERT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace zept::runtime::heuristic_distiller
