/*
 * Four stages run in turn over one working copy of the reply: `<call:` tags, paired tags around
 * JSON, fenced JSON, then bare `call:name(...)` text. Each removes what it consumes, so a later
 * stage sees text joined by earlier removals. The calls are listed stage by stage rather than by
 * their place in the reply, and one counter numbers them all, as in call_xml_1 then call_txt_2.
 */
#pragma once

// The text tool-call extraction written the slow, literal way: every stage searches again from
// the start of the text and erases each span where it stands. The fuzz target compares it with
// the real extraction, which must give the same calls and text.

#include <array>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "runtime/execution/text_tool_calls.hpp"

namespace zept::fuzzing {

using runtime::execution::normalize_tool_name;
using runtime::execution::parse_call_attributes;
using runtime::execution::parse_tool_arguments;
using runtime::execution::TextToolCalls;

// An empty name passes, so callers rule it out before asking.
inline bool reference_name_ok(std::string_view name) {
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = text::decode_utf8(name, pos);
    if (!(text::is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_')) return false;
  }
  return true;
}

inline bool reference_json_call(std::string_view body, std::string& name, json::Value& args) {
  auto value = json::parse_text(body, json::ParseOptions{.refuse_duplicates = false});
  if (!value || !value->is_object()) return false;
  const json::Value* n = nullptr;
  // The key "name" wins even when its value is unusable: {"name":1,"tool":"x"} is refused.
  if (value->contains("name")) {
    n = &(*value)["name"];
  } else if (value->contains("tool")) {
    n = &(*value)["tool"];
  }
  if (n == nullptr || !n->is_string()) return false;
  name = n->get<std::string>();
  args = json::Value::object();
  // The first key present wins whatever its type; with none, the arguments stay an empty object.
  for (const char* key : {"arguments", "args", "parameters"}) {
    if (value->contains(key)) {
      args = (*value)[key];
      break;
    }
  }
  return true;
}

inline TextToolCalls reference_extract(std::string_view reply) {
  TextToolCalls out;
  std::uint32_t counter = 0;
  auto add = [&](const char* prefix, std::string name, json::Value args) {
    out.calls.push_back({prefix + std::to_string(++counter), std::move(name), std::move(args)});
  };
  std::string w(reply);

  // A malformed tag ends the whole stage, even if good ones follow: it stays in the text, and
  // searching from the front would find it again forever.
  while (true) {
    const auto s = w.find("<call:");
    if (s == std::string::npos) break;
    const auto gt = w.find('>', s + 6);
    if (gt == std::string::npos) break;
    std::string inner = w.substr(s + 6, gt - s - 6);
    const bool self_closing = !inner.empty() && inner.back() == '/';
    while (!inner.empty() && inner.back() == '/') inner.pop_back();
    const std::string trimmed(text::trim_unicode(inner));
    if (trimmed.empty()) break;
    // For `read path="a"` the name ends at 4 and the attributes start at 5; a three-byte space
    // would put them at 7. Without white space, the attributes are empty.
    std::size_t cut = trimmed.size(), rest = trimmed.size();
    for (std::size_t pos = 0; pos < trimmed.size();) {
      const std::size_t at = pos;
      if (text::is_white_space(text::decode_utf8(trimmed, pos))) {
        cut = at;
        rest = pos;
        break;
      }
    }
    const std::string raw = trimmed.substr(0, cut);
    if (!reference_name_ok(raw)) break;
    json::Value args = parse_call_attributes(std::string_view(trimmed).substr(rest));
    std::size_t end = gt + 1;
    if (!self_closing) {
      const std::string close = "</call:" + raw + ">";
      // The closing tag must repeat the name as written, before normalizing. If it is absent, only
      // the opening tag is erased and the text after it stays.
      const auto c = w.find(close, s);
      if (c != std::string::npos) {
        const std::string body(text::trim_unicode(w.substr(gt + 1, c - gt - 1)));
        if (!args.contains("content") && !body.empty()) args["content"] = body;
        end = c + close.size();
      }
    }
    add("call_xml_", normalize_tool_name(raw), std::move(args));
    w.erase(s, end - s);
  }

  const std::array<std::pair<std::string, std::string>, 3> pairs{{
      {"<tool_call>", "</tool_call>"}, {"<invoke>", "</invoke>"},
      {"<function_call>", "</function_call>"}}};
  for (const auto& [open, close] : pairs) {
    while (true) {
      const auto o = w.find(open);
      if (o == std::string::npos) break;
      const auto c = w.find(close, o);
      if (c == std::string::npos) break;
      std::string name;
      json::Value args;
      const std::string body(text::trim_unicode(w.substr(o + open.size(), c - o - open.size())));
      // A body that is no valid call is still erased, but takes no number.
      if (reference_json_call(body, name, args)) add("call_txt_", normalize_tool_name(name), args);
      w.erase(o, c + close.size() - o);
    }
  }

  // The longer opener goes first: "```tool" also matches "```tool_call" and would leave "_call"
  // before the JSON, losing the call.
  for (const std::string opener : {"```tool_call", "```tool", "```json_tool"}) {
    while (true) {
      const auto o = w.find(opener);
      if (o == std::string::npos) break;
      const auto f = w.find("```", o + opener.size());
      if (f == std::string::npos) break;
      std::string name;
      json::Value args;
      const std::string body(text::trim_unicode(w.substr(o + opener.size(), f - o - opener.size())));
      if (reference_json_call(body, name, args)) add("call_txt_", normalize_tool_name(name), args);
      w.erase(o, f + 3 - o);
    }
  }

  std::size_t p = 0;
  while (p < w.size()) {
    std::size_t s = std::string::npos;
    // No word boundary is needed: "recall:x(1)" matches at 2 and leaves "re".
    for (std::size_t i = p; i + 5 <= w.size(); ++i) {
      if (text::to_lower_ascii(w.substr(i, 4)) == "call" && w[i + 4] == ':') {
        s = i;
        break;
      }
    }
    if (s == std::string::npos) break;
    const std::size_t q = s + 5;
    const auto b = w.find_first_of("({", q);
    if (b == std::string::npos) {
      p = q;
      continue;
    }
    const std::string raw(text::trim_unicode(w.substr(q, b - q)));
    if (raw.empty() || !reference_name_ok(raw)) {
      p = q;
      continue;
    }
    const char open = w[b], close = open == '(' ? ')' : '}';
    // Only the opening bracket's own kind is counted, and quotes are ignored, so `f(")")` ends at
    // the quoted bracket.
    std::size_t depth = 0, end = std::string::npos;
    for (std::size_t i = b; i < w.size(); ++i) {
      if (w[i] == open) ++depth;
      if (w[i] == close && --depth == 0) {
        end = i + 1;
        break;
      }
    }
    // An unclosed call gets one closing bracket, however deep it is, and takes the rest of the
    // text.
    std::string argument = end == std::string::npos ? w.substr(b) + close : w.substr(b, end - b);
    std::size_t span_end = end == std::string::npos ? w.size() : end;
    json::Value args = parse_tool_arguments(argument);
    std::string name = normalize_tool_name(raw);
    if (name == "web_search") {
      const bool has = args.is_object() && args.contains("query") && args["query"].is_string() &&
                       !args["query"].get<std::string>().empty();
      // The fallback query is the last quoted piece of all the remaining text, even outside this
      // call's brackets.
      const auto last = w.rfind('"');
      if (!has && last != std::string::npos && last > 0) {
        const auto before = w.rfind('"', last - 1);
        if (before != std::string::npos) {
          const std::string query(text::trim_unicode(w.substr(before + 1, last - before - 1)));
          if (!query.empty()) args["query"] = query;
        }
      }
    }
    add("call_txt_", std::move(name), std::move(args));
    std::size_t begin = s;
    // Takes the list and emphasis marks too: "- **call:f(1)**\n" vanishes whole.
    while (begin > 0 && std::string_view(" *-[").find(w[begin - 1]) != std::string_view::npos) {
      --begin;
    }
    while (span_end < w.size() &&
           std::string_view("\n\r*]").find(w[span_end]) != std::string_view::npos) {
      ++span_end;
    }
    w.erase(begin, span_end - begin);
  }
  out.cleaned = std::string(text::trim_unicode(w));
  return out;
}

}  // namespace zept::fuzzing
