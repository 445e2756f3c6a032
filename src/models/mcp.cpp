/*
 * Writes outgoing JSON-RPC requests and sorts incoming messages into readable answers and errors.
 */
#include "models/mcp.hpp"

namespace zept::json {

void Codec<models::JsonRpcRequest>::write(Writer& w, const models::JsonRpcRequest& request) {
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  // Tests presence, not the number, so id 0 is written too.
  if (request.id) {
    w.key("id");
    w.unsigned_integer(*request.id);
  }
  w.key("method");
  w.string(request.method);
  if (request.params) {
    w.key("params");
    w.value(*request.params);
  }
  w.end_object();
}

}  // namespace zept::json

namespace zept::models {

std::expected<JsonRpcResponse, JsonRpcReadError> read_jsonrpc_response(std::string_view text) {
  auto value = json::parse_text(text);
  if (!value)
    return std::unexpected(JsonRpcReadError{value.error().text(), std::nullopt});
  // Must come before the record is read: unknown members are skipped there, so
  // {"id":7,"method":"x"} would pass as the answer to request 7.
  if (value->is_object() && value->contains("method")) {
    return std::unexpected(JsonRpcReadError{
        "the message carries a method: it is a request or notification, not a response",
        std::nullopt});
  }
  auto response = json::read<JsonRpcResponse>(*value);
  if (response)
    return std::move(*response);
  JsonRpcReadError error{std::move(response).error(), std::nullopt};
  // {"id":7,"error":{}} fails for want of a message, yet answered_id becomes 7. An id of "7" or -1
  // leaves it empty.
  if (value->is_object()) {
    auto id = value->find("id");
    if (id != value->end() && id->is_number_unsigned()) {
      error.answered_id = id->get<std::uint64_t>();
    }
  }
  return std::unexpected(std::move(error));
}

}  // namespace zept::models
