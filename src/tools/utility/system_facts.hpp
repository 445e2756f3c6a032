#pragma once

// `system_time` and `system_info`: facts the agent cannot know from its prompt, the clock
// readings and the build it runs in. Neither touches files, the database or the network.

#include <ctime>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "tools/registry.hpp"

namespace zept::tools::utility {

class SystemTimeTool : public Tool {
 public:
  std::string name() const override { return "system_time"; }
  std::string description() const override;
  json::Value parameters() const override;
  // Never fails; a "format" that is not a string yields "formatted": null.
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

class SystemInfoTool : public Tool {
 public:
  std::string name() const override { return "system_info"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

// The seven keys of `system_time` for two readings of the clock: the UTC keys from the first,
// the local ones from the second in the process's time zone; "formatted" is null without format.
json::Value clock_readings(Timestamp utc_reading, Timestamp local_reading,
                           const std::string* format);

// Formats a local time as C strftime does, with two differences: a conversion this formatter
// does not know is copied unchanged, and "%Z" gives the offset ("+05:30").
std::string format_local_time(std::string_view format, const std::tm& local);

}  // namespace zept::tools::utility
