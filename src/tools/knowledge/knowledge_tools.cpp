/*
 * Gives the model a way to write to and a way to read from one shared memory store. Storing checks
 * the arguments, filters the tags and hands key and value to the store; searching bounds the
 * request, asks the store for scored hits and turns them into JSON through `search_hits_json`. The
 * tool classes are private to this unit and reached through the factory functions, so callers see
 * just the `Tool` interface. Neither tool keeps state besides its store pointer, and a store error
 * becomes the result of the call.
 */
#include "tools/knowledge/knowledge_tools.hpp"

#include <utility>

#include "tools/knowledge/search_hits.hpp"
#include "tools/schema.hpp"

namespace zept::tools::knowledge {

namespace {

using schema::object;
using schema::property;
using schema::property_with;

// The schema text of the search tool repeats these three values for the model, so a change here
// needs the same change there.
constexpr std::uint64_t k_default_limit = 5;
constexpr std::uint64_t k_max_limit = 20;
constexpr float k_default_min_score = 0.25F;

// The store pointer must not be null: `execute` uses it without a check.
class KnowledgeStoreTool final : public Tool {
 public:
  explicit KnowledgeStoreTool(MemoryStorePtr store) : m_store(std::move(store)) {}

  std::string name() const override { return "knowledge_store"; }
  std::string description() const override {
    return "Store a key fact, note, entity information, or contextual knowledge into long-term "
           "semantic memory for future retrieval.";
  }
  json::Value parameters() const override {
    return object(
        {{"key", property("string",
                          "Unique key or topic identifier for this knowledge item (e.g. "
                          "'user_preference_editor', 'project_setup_guidelines', "
                          "'client_note_acme')")},
         {"value", property("string",
                            "The detailed factual information, note, or instructions to "
                            "remember")},
         {"tags", property_with("array", "Optional list of tags or keywords for organization",
                                {{"items", {{"type", "string"}}}})}},
        {"key", "value"});
  }

  Result<json::Value> execute(json::Value arguments, const ToolContext&) const override {
    const json::Value* key = json::find_string_member(arguments, "key");
    if (key == nullptr)
      return fail(AppError::validation("Missing 'key' argument"));
    const json::Value* value = json::find_member(arguments, "value");
    if (value == nullptr)
      return fail(AppError::validation("Missing 'value' argument"));
    // The schema offers a string, but any value is kept as given.
    json::Value tags = json::Value::array();
    // Tags are taken leniently: anything but an array is ignored and elements that are not strings
    // are dropped, so ["editor", 3] keeps "editor" and [3] counts as no tags at all.
    if (const json::Value* given = json::find_member(arguments, "tags");
        given != nullptr && given->is_array()) {
      for (const auto& tag : *given) {
        if (tag.is_string())
          tags.push_back(tag);
      }
    }
    // A reference into `arguments`, which must therefore stay unmoved until the result is built.
    const std::string& key_text = key->get_ref<const std::string&>();
    if (tags.empty()) {
      ZEPT_TRY(m_store->store(key_text, *value));
    } else {
      // The value "vim" with the tag "editor" is stored as {"content": "vim", "tags": ["editor"]},
      // while without tags it is stored as plain "vim". Code that reads memories back must expect
      // both shapes.
      ZEPT_TRY(m_store->store(key_text, json::Value{{"content", *value}, {"tags", tags}}));
    }
    return json::Value{{"key", key_text},
                       {"message", "Successfully stored knowledge for key '" + key_text + "'"},
                       {"stored", true}};
  }

 private:
  MemoryStorePtr m_store;
};

// Only the query is required; an optional argument of the wrong type falls back to its default
// instead of failing the call.
class KnowledgeSearchTool final : public Tool {
 public:
  explicit KnowledgeSearchTool(MemoryStorePtr store) : m_store(std::move(store)) {}

  std::string name() const override { return "knowledge_search"; }
  std::string description() const override {
    return "Search long-term semantic memory for relevant past facts, notes, guidelines, or "
           "conversation contexts using semantic similarity.";
  }
  json::Value parameters() const override {
    return object(
        {{"query", property("string",
                            "Natural language query describing what information to search for "
                            "in memory")},
         {"limit",
          property("integer", "Maximum number of memory entries to return (default: 5, max: 20)")},
         {"minScore", property("number",
                               "Minimum similarity score threshold between 0.0 and 1.0 (default: "
                               "0.25)")}},
        {"query"});
  }

  Result<json::Value> execute(json::Value arguments, const ToolContext&) const override {
    const json::Value* query = json::find_string_member(arguments, "query");
    if (query == nullptr)
      return fail(AppError::validation("Missing 'query' argument"));
    // The default is filled in first and the cap applied after it: no limit gives 5, 50 gives 20,
    // and 0 stays 0.
    const std::uint64_t limit = std::min(
        schema::non_negative_integer(arguments, "limit").value_or(k_default_limit), k_max_limit);
    float min_score = k_default_min_score;
    // An integer counts as a number too, so 1 becomes 1.0F; a string such as "0.5" leaves the
    // default of 0.25.
    if (const json::Value* given = json::find_member(arguments, "minScore");
        given != nullptr && given->is_number()) {
      min_score = given->get<float>();
    }
    const std::string& query_text = query->get_ref<const std::string&>();
    // Without a project the search covers the global memories.
    const auto hits = ZEPT_TRY(m_store->search_scoped(query_text, std::nullopt, limit, min_score));
    // `count` is the length of `results`, not a total of the matches in the store.
    return json::Value{
        {"count", hits.size()}, {"query", query_text}, {"results", search_hits_json(hits)}};
  }

 private:
  MemoryStorePtr m_store;
};

}  // namespace

ToolPtr knowledge_store_tool(MemoryStorePtr store) {
  return std::make_shared<KnowledgeStoreTool>(std::move(store));
}

ToolPtr knowledge_search_tool(MemoryStorePtr store) {
  return std::make_shared<KnowledgeSearchTool>(std::move(store));
}

// Each factory takes its pointer by value, so both calls copy `store` and each tool owns a share:
// the store lives at least as long as either tool.
void register_knowledge_tools(ToolRegistry& registry, const MemoryStorePtr& store) {
  registry.register_tool(knowledge_store_tool(store));
  registry.register_tool(knowledge_search_tool(store));
}

}  // namespace zept::tools::knowledge
