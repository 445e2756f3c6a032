#include "tools/web/charset.hpp"

#include <iconv.h>

#include <cerrno>

#include "base/text.hpp"

namespace zept::tools::web {

std::string charset_of(std::string_view content_type) {
  for (auto parameter : text::split(content_type, ';')) {
    parameter = text::trim(parameter);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos)
      continue;
    if (text::to_lower_ascii(text::trim(parameter.substr(0, equals))) != "charset")
      continue;
    std::string_view value = text::trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return text::to_lower_ascii(text::trim(value));
  }
  return {};
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8")
    return text::repair_utf8(bytes);
  iconv_t converter = iconv_open("UTF-8", std::string(charset).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1))
    return text::repair_utf8(bytes);

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[16384];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &in_left, &to, &to_left);
    const int error = errno;
    out.append(buffer, to - buffer);
    if (done != static_cast<std::size_t>(-1))
      break;
    if (error == E2BIG)
      continue;
    // An invalid byte, or a character cut off at the end: one replacement, and on.
    out += "\uFFFD";
    if (error == EINVAL)
      break;
    ++in;
    --in_left;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  // Stateful charsets may still hold a shift sequence to write.
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  iconv(converter, nullptr, nullptr, &to, &to_left);
  out.append(buffer, to - buffer);
  iconv_close(converter);
  // iconv writes valid UTF-8; this only guards against a converter that does not.
  return text::repair_utf8(out);
}

}  // namespace zept::tools::web
