#include "tools/web/web_search.hpp"

#include "tools/schema.hpp"

namespace zept::tools::web {

std::string WebSearchTool::description() const {
  return "Search the internet for current information. Returns a list of relevant web pages with "
         "titles, URLs, and text snippets. Use when you need up-to-date information, recent "
         "events, or facts not in your training data.";
}

json::Value WebSearchTool::parameters() const {
  return schema::object(
      {{"query", schema::property("string", "The search query string")},
       {"max_results",
        schema::property_with("integer", "Maximum number of results to return (1-10, default 5)",
                              {{"default", 5}, {"minimum", 1}, {"maximum", 10}})}},
      {"query"});
}

Result<json::Value> WebSearchTool::execute(json::Value, const ToolContext&) const {
  return fail(AppError::plain("not available yet: web_search"));
}

}  // namespace zept::tools::web
