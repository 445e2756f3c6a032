#include "models/projects.hpp"

namespace zept::models {

ProjectDetail make_project_detail(ProjectRecord project,
                                  const std::vector<ProjectFileRecord>& files) {
  ProjectDetail detail;
  detail.project = std::move(project);
  for (const auto& file : files) {
    switch (file.zone) {
      case ProjectFileZone::Input:
        detail.input_files.push_back(file);
        break;
      case ProjectFileZone::Workings:
        detail.workings_files.push_back(file);
        break;
      case ProjectFileZone::Output:
        detail.output_files.push_back(file);
        break;
    }
  }
  return detail;
}

std::string project_detail_to_json_text(const std::optional<ProjectDetail>& detail) {
  return json::to_json_text(detail);
}

}  // namespace zept::models
