/*
 * Makes one record in a fixed sequence: distill cleans the answer, returns nothing if no text is
 * left, and only then derives tags, slug, key and title. Cleaning first removes markup from the
 * whole text, then drops conversational lines from both ends. Tags draw on the prompt as well as
 * the cleaned answer, and the slug inside the key is made of them. The compiled patterns and
 * lower-cased phrases are built once and shared by later calls.
 */
#include "runtime/heuristic_distiller/distiller.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/text.hpp"
#include "base/uuid.hpp"

namespace zept::runtime::heuristic_distiller {

namespace {

// Applied one after the other, each to the result of the one before.
constexpr std::array<std::string_view, 8> k_markup = {
    R"((?is)<plan>.*?</plan>)",         R"((?is)<thought>.*?</thought>)",
    R"((?is)<step.*?>.*?</step>)",      R"((?is)<goal>.*?</goal>)",
    R"((?is)<call:.*?>.*?</call:.*?>)", R"((?is)<call:.*?/>)",
    R"((?i)-\s*\*\*\[call:.*?\]\*\*)",  R"((?i)call:[a-zA-Z0-9_\.:]+\{.*?\})",
};

// A line that begins with one of these (or ends with ":" and holds one anywhere) opens an answer.
constexpr std::array<std::string_view, 46> k_opening = {
    "dạ, xin mời",
    "dạ vâng,",
    "dạ vâng",
    "dạ,",
    "dưới đây là",
    "sau đây là",
    "chào bạn,",
    "chào anh,",
    "chào chị,",
    "theo yêu cầu của bạn,",
    "theo yêu cầu,",
    "đúng như dự đoán,",
    "mình đã tìm thấy",
    "tôi đã trích xuất",
    "tôi đã lấy",
    "đây là thông tin",
    "sure, here is",
    "sure, here are",
    "certainly, here is",
    "certainly, here are",
    "below is the",
    "below are the",
    "here is the",
    "here are the",
    "as requested,",
    "based on your request,",
    "hello! here is",
    "i have extracted",
    "here's the breakdown",
    "承知いたしました。",
    "承知いたしました",
    "以下に、",
    "以下は、",
    "ご要望の通り、",
    "こちらが",
    "確認いたしました。",
    "好的，以下是",
    "根据您的要求，",
    "这是为您整理的",
    "请查看以下",
    "voici les détails",
    "bien sûr, voici",
    "aquí está",
    "a continuación se muestra",
    "hier sind die Details",
    "gerne, hier ist",
};

// A last line that holds one of these closes an answer.
constexpr std::array<std::string_view, 28> k_closing = {
    "hy vọng thông tin này",
    "hy vọng câu trả lời này",
    "nếu bạn cần thêm",
    "nếu cần thêm thông tin",
    "trước đó file csv",
    "trước đó file",
    "bạn có cần giúp gì thêm",
    "chúc bạn một ngày",
    "hãy cho tôi biết nếu",
    "rất sẵn lòng hỗ trợ",
    "hope this helps",
    "hope this information helps",
    "let me know if you need",
    "feel free to ask",
    "if you have any questions",
    "as noted earlier,",
    "have a great day",
    "ご参考になれば幸いです。",
    "他にご質問がございましたら",
    "お気軽にお知らせください。",
    "よろしくお願いいたします。",
    "希望这对您有所帮助",
    "如有其他问题，请随时",
    "祝您生活愉快",
    "j'espère que cela vous aidera",
    "n'hésitez pas si vous avez des questions",
    "espero que esto te ayude",
    "ich hoffe, das hilft Ihnen weiter",
};

constexpr std::array<std::string_view, 20> k_stop_words = {
    "the", "and",  "for",  "cho",  "tao",  "lay",  "cua",  "cac",   "xem",   "nay",
    "day", "with", "from", "file", "data", "lieu", "dong", "sheet", "trong", "nhung",
};

constexpr std::size_t k_max_tags = 6;
constexpr std::size_t k_keyword_lines = 5;
constexpr std::size_t k_title_chars = 80;
constexpr std::size_t k_short_id_chars = 8;

// A function-local static is built on the first call, once even with several threads. The
// unique_ptr is there because an RE2 object cannot be copied or moved into a vector.
const std::vector<std::unique_ptr<RE2>>& markup_patterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<RE2>> compiled;
    for (const auto pattern : k_markup) {
      compiled.push_back(std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size())));
    }
    return compiled;
  }();
  return patterns;
}

// The phrases are compared with lower-cased lines, so they are lower-cased too.
template <std::size_t N>
std::vector<std::string> lowered(const std::array<std::string_view, N>& phrases) {
  std::vector<std::string> out;
  for (const auto phrase : phrases)
    out.push_back(text::to_lower_unicode(phrase));
  return out;
}

// Lowering matters for an entry such as "hier sind die Details", whose capital would never match a
// lowered line.
const std::vector<std::string>& opening_phrases() {
  static const auto phrases = lowered(k_opening);
  return phrases;
}

const std::vector<std::string>& closing_phrases() {
  static const auto phrases = lowered(k_closing);
  return phrases;
}

// Expects a trimmed line, since blanks would defeat the tests at its ends. "Great, here is the
// list:" counts because of its colon, "Great, here is the list" does not. Blank lines count, so
// that the caller's loop gets past the gap after a greeting.
bool opens_answer(std::string_view line) {
  const std::string lower = text::to_lower_unicode(line);
  if (lower.empty())
    return true;
  const bool ends_with_colon = lower.ends_with(':');
  return std::ranges::any_of(opening_phrases(), [&](const std::string& phrase) {
    return lower.starts_with(phrase) || (ends_with_colon && text::contains(lower, phrase));
  });
}

bool closes_answer(std::string_view line) {
  if (line.empty())
    return true;
  // An aside in Markdown italics, such as "*(short note)*"; the next test takes the plain form
  // "(short note)".
  if (text::char_count(line) >= 2 && line.starts_with("*(") && line.ends_with(")*"))
    return true;
  if (line.starts_with('(') && line.ends_with(')'))
    return true;
  const std::string lower = text::to_lower_unicode(line);
  return std::ranges::any_of(
      closing_phrases(), [&](const std::string& phrase) { return text::contains(lower, phrase); });
}

std::string_view strip_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c)
    text.remove_prefix(1);
  return text;
}

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c)
    text.remove_suffix(1);
  return text;
}

// The trim comes last because removing the hashes of "## Setup" leaves " Setup". A first line made
// only of marks, such as "***", ends up empty and gets the fixed title.
std::string title_of(std::string_view cleaned) {
  std::string_view first = cleaned.substr(0, cleaned.find('\n'));
  first = strip_leading(first, '#');
  first = strip_leading(first, '*');
  first = strip_trailing(first, '*');
  first = text::trim_unicode(first);
  const std::string title(text::first_chars(first, k_title_chars));
  return title.empty() ? std::string("Knowledge Entry") : title;
}

// Tags keep the order of first appearance, prompt first, so a long prompt can use up all the
// places. The prompt "Fix the login bug" with the answer "Login fails" gives fix, login, bug,
// fails: "the" is a stop word and the second "login" a duplicate.
std::vector<std::string> tags_of(std::string_view prompt, std::string_view cleaned) {
  std::string source(prompt);
  source += ' ';
  const auto lines = text::split(cleaned, '\n');
  for (std::size_t i = 0; i < lines.size() && i < k_keyword_lines; ++i) {
    if (i > 0)
      source += ' ';
    source += lines[i];
  }
  const std::string normalized = normalize_text_for_keywords(source);
  std::vector<std::string> tags;
  for (const auto word : text::split(normalized, ' ')) {
    // Counted in bytes: "là" has three and passes, "is" has two and does not.
    if (word.size() < 3)
      continue;
    if (std::ranges::find(k_stop_words, word) != k_stop_words.end())
      continue;
    if (std::ranges::find(tags, word) != tags.end())
      continue;
    tags.emplace_back(word);
    if (tags.size() == k_max_tags)
      break;
  }
  return tags;
}

}  // namespace

std::string clean_model_output(std::string_view input) {
  if (text::trim_unicode(input).empty())
    return {};
  // A copy, as GlobalReplace edits in place. The patterns match lazily, so in "<plan>a</plan> b
  // <plan>c</plan>" the " b " survives. The lines below are views into this string, so it must not
  // change after the split.
  std::string stripped(input);
  for (const auto& pattern : markup_patterns())
    RE2::GlobalReplace(&stripped, *pattern, "");

  std::vector<std::string_view> lines;
  for (const auto line : text::split(stripped, '\n'))
    lines.push_back(text::trim_unicode(line));
  // The kept lines are [first, end). Only the ends shrink, so a phrase in the middle of the answer
  // stays.
  std::size_t first = 0;
  std::size_t end = lines.size();
  while (first < end && opens_answer(lines[first]))
    ++first;
  // Bounded by first: an answer of nothing but pleasantries leaves an empty range, and distill
  // then returns no record.
  while (end > first && closes_answer(lines[end - 1]))
    --end;

  std::string joined;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first)
      joined += '\n';
    joined += lines[i];
  }
  return std::string(text::trim_unicode(joined));
}

std::string normalize_text_for_keywords(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t start = pos;
    // decode_utf8 moves pos past the character; start remembers where it began, so that its bytes
    // can be copied unchanged. "API-Key: v2" becomes "api key  v2", the colon and the blank giving
    // one space each.
    const char32_t c = text::decode_utf8(input, pos);
    if (!text::is_alphanumeric(c)) {
      out += ' ';
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out.append(input.substr(start, pos - start));
    }
  }
  return out;
}

std::vector<models::KnowledgeRecord> distill(std::string_view prompt, std::string_view content,
                                             const std::optional<std::string>& project_id) {
  std::string cleaned = clean_model_output(content);
  if (cleaned.empty())
    return {};
  std::vector<std::string> tags = tags_of(prompt, cleaned);
  // Normalizing turned colons into spaces, so the slug adds no further separators to the key.
  const std::string slug = tags.empty() ? std::string("knowledge_record") : text::join(tags, "_");
  const std::string short_id = uuid::v4().substr(0, k_short_id_chars);
  std::string key = project_id ? "project:" + *project_id + ":knowledge:" + slug + ":" + short_id
                               : "global:knowledge:" + slug + ":" + short_id;
  models::KnowledgeRecord record;
  record.key = std::move(key);
  // Has to read cleaned before the next line moves it away, just as the slug was built before tags
  // is moved.
  record.title = title_of(cleaned);
  record.content = std::move(cleaned);
  record.tags = std::move(tags);
  return {std::move(record)};
}

}  // namespace zept::runtime::heuristic_distiller
