/*
 * Looks up one argument in a call's payload and words the text that the templated readers answer
 * with when an argument fails.
 */
#include "app/call.hpp"

namespace zept::app {

std::optional<const json::Value*> Call::find(std::string_view key) {
  const auto& payload = m_invocation.payload;
  if (payload.is_binary()) {
    answer_error(invalid(key, "command " + std::string(m_name) + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
    // The error has been answered by now, so the reader stops without answering again.
    return std::nullopt;
  }
  // Any other non-object payload counts as having no keys.
  if (!payload.is_object())
    return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::string Call::invalid(std::string_view key, std::string_view detail) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += m_name;
  text += "`: ";
  text += detail;
  return text;
}

}  // namespace zept::app
