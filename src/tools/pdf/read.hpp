#pragma once

// The agent's tool "pdf_read": the text of one page of a PDF, or of the whole document as the
// document engine gives it, cut to a number of characters.

#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "tools/registry.hpp"

namespace zept::tools::pdf {

inline constexpr std::string_view k_pdf_read_name = "pdf_read";
inline constexpr std::string_view k_pdf_read_description =
    "Extract structured readable text from a PDF document or invoice.";

// The schema of the tool's arguments.
json::Value pdf_read_parameters();

// One call of the tool: {"content", "page", "path", "totalPages", "truncated"} or the failure.
// The path is opened as the context's policy judges it (tools/checked_paths.hpp).
Result<json::Value> read_pdf(const json::Value& arguments, const ToolContext& context = {});

}  // namespace zept::tools::pdf
