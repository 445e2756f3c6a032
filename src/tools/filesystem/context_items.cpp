/*
 * Moves the content string out of each item into a plain list and leaves the vector passed in
 * empty.
 */
#include "tools/filesystem/context_items.hpp"

namespace zept::tools::filesystem {

std::vector<std::string> context_item_texts(std::vector<models::ContextItem>&& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (auto& item : items)
    texts.push_back(std::move(item.content));
  items.clear();
  return texts;
}

}  // namespace zept::tools::filesystem
