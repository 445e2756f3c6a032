/*
 * Builds the detail answer in two passes over the files, one to count and one to move, then writes
 * it as JSON; `folder_missing` keeps its default false.
 */
#include "models/projects.hpp"

#include <algorithm>

namespace zept::models {

ProjectDetail make_project_detail(ProjectRecord project, std::vector<ProjectFileRecord> files) {
  ProjectDetail detail;
  detail.project = std::move(project);
  const auto in_zone = [&](ProjectFileZone zone) {
    return static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(), [zone](const auto& file) { return file.zone == zone; }));
  };
  const std::size_t inputs = in_zone(ProjectFileZone::Input);
  const std::size_t outputs = in_zone(ProjectFileZone::Output);
  detail.input_files.reserve(inputs);
  detail.output_files.reserve(outputs);
  // The rest counts as workings: 10 files with 3 inputs and 2 outputs reserve 5.
  detail.workings_files.reserve(files.size() - inputs - outputs);
  for (auto& file : files) {
    // A new zone needs its own case, as a file matching none would be left out of the detail.
    switch (file.zone) {
      case ProjectFileZone::Input:
        detail.input_files.push_back(std::move(file));
        break;
      case ProjectFileZone::Workings:
        detail.workings_files.push_back(std::move(file));
        break;
      case ProjectFileZone::Output:
        detail.output_files.push_back(std::move(file));
        break;
    }
  }
  return detail;
}

std::string project_detail_to_json_text(const std::optional<ProjectDetail>& detail) {
  return json::to_json_text(detail);
}

}  // namespace zept::models
