#pragma once

#include <string>
#include <vector>

#include "models/model_answer.hpp"

namespace zept::tools::filesystem {

// The extracted texts of the items, in order; the texts are moved out of the items.
std::vector<std::string> context_item_texts(std::vector<models::ContextItem>&& items);

}  // namespace zept::tools::filesystem
