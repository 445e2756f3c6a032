#pragma once

// Plans a model lays out in its reply as a "<plan>" element with a goal and steps, the text shown
// to the user without that markup, and the Markdown plan files of a project's "workings/plans/".

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/runs.hpp"

namespace zept::runtime::execution {

// The first "<plan>...</plan>" of the reply with at least one step; the goal is "Objective" when
// the plan names none, and in-progress steps carry the reply's first thought.
std::optional<models::Plan> parse_plan(std::string_view reply);

// The text without plan and thought elements (an unclosed one cuts the rest), trimmed.
std::string strip_plan_markup(std::string_view text);

// The plan file's text; the reply without its plan markup becomes the overview.
std::string render_plan_markdown(const models::Plan& plan, std::string_view reply);

// More than one step, and at least one that is more than reading or thinking.
bool has_actionable_steps(const models::Plan& plan);

// Letters and digits kept (ASCII capitals lowered), runs of spaces, "_" and "-" as one "_",
// stopping once the slug holds `limit` bytes; "plan" when nothing is left.
std::string slugify(std::string_view text, std::size_t limit);

// Four hexadecimal digits: the low 16 bits of the text's SipHash-1-3 fingerprint.
std::string plan_text_hash(std::string_view text);

// "plan_" + slugify(text, 30) + "_" + hash + ".md".
std::string plan_file_name(std::string_view text, std::string_view hash);

// A plan file of the folder that is not yet executed: the first whose name contains the hint,
// else the latest written.
std::optional<std::filesystem::path> find_open_plan_file(const std::filesystem::path& folder,
                                                         std::string_view hint);

// Rewrites the file's status line as executed now; a missing file is nothing to do.
Result<void> mark_plan_file_executed(const std::filesystem::path& path);

// The current UTC time as plan files write it: "%Y-%m-%d %H:%M:%S UTC".
std::string plan_time_stamp();

}  // namespace zept::runtime::execution
