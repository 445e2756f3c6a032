/*
 * Turns a write call into one file change: the arguments are checked, the path is resolved, the
 * code notes whether something is already there, and the content is then appended or put in place
 * of the old file. The argument checks come first, so a call without a path or content ends before
 * anything is written.
 */
#include "tools/filesystem/write.hpp"

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "policy/path_arguments.hpp"
#include "tools/checked_paths.hpp"
#include "tools/schema.hpp"

namespace zept::tools::filesystem {

json::Value FilesystemWriteTool::parameters() const {
  return schema::object({{"path", schema::property("string")},
                         {"content", schema::property("string")},
                         {"append", schema::property_with("boolean", {}, {{"default", false}})}},
                        {"path", "content"});
}

Result<json::Value> FilesystemWriteTool::execute(json::Value arguments,
                                                 const ToolContext& context) const {
  // Gives a pointer into `arguments`, so the content is not copied; null stands for a missing
  // member or one that is not a string.
  auto text_member = [&](const char* key) -> const std::string* {
    if (!arguments.is_object())
      return nullptr;
    auto it = arguments.find(key);
    return it != arguments.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto path_text = policy::path_argument_text(arguments, name(), "path");
  if (!path_text)
    return fail(AppError::validation("path is required"));
  const std::string* content = text_member("content");
  // An empty string passes this test and gives an empty file or an append of nothing.
  if (content == nullptr)
    return fail(AppError::validation("content is required"));
  // `contains` must come first: `operator[]` on a non-const object would add the missing key.
  const bool append = arguments.contains("append") && arguments["append"].is_boolean() &&
                      arguments["append"].get<bool>();

  // Both ways of writing make the missing folders and open the path as it was checked.
  const files::CheckedPathScope checked;
  auto path = resolve_checked_path(context, name(), *path_text);
  if (!path)
    return fail(path.error().to_app_error());
  struct stat existing {};
  // Taken before the write, after which the path would exist either way. `lstat` does not follow
  // links, so a dangling link counts as existing.
  const bool created = ::lstat(path->c_str(), &existing) != 0;
  if (append) {
    ZEPT_TRY(files::append(*path, *content));
  } else {
    ZEPT_TRY(files::write_atomically(*path, *content));
  }

  json::Value result = json::Value::object();
  result["append"] = append;
  // Bytes, not characters: "é" in UTF-8 counts as 2.
  result["bytes_written"] = content->size();
  result["created"] = created;
  result["path"] = text::repair_utf8(path->string());
  return result;
}

}  // namespace zept::tools::filesystem
