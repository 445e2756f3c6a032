#include "updater/program_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "updater/package_file.hpp"

namespace zept::updater {

namespace {

constexpr std::size_t k_block = 512;

AppError not_an_archive(const std::string& why) {
  return AppError::plain("package is not an archive of the program's files: " + why);
}

// A field of a tar header: text up to its first NUL.
std::string field(const char* data, std::size_t length) {
  return std::string(data, strnlen(data, length));
}

std::optional<std::uint64_t> octal(const char* data, std::size_t length) {
  std::uint64_t value = 0;
  bool any = false;
  for (std::size_t i = 0; i < length && data[i] != '\0' && data[i] != ' '; ++i) {
    if (data[i] < '0' || data[i] > '7' || value > (UINT64_MAX >> 3))
      return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(data[i] - '0');
    any = true;
  }
  return any ? std::optional(value) : std::nullopt;
}

struct Reader {
  int fd;
  std::uint64_t offset = 0;
  Result<bool> block(std::array<char, k_block>& out) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0)
      return fail(AppError::plain(std::string("cannot read the package: ") + std::strerror(errno)));
    if (n == 0)
      return false;
    if (static_cast<std::size_t>(n) != out.size())
      return fail(not_an_archive("it ends inside a block"));
    offset += k_block;
    return true;
  }
};

}  // namespace

Result<void> install_program_archive(const std::filesystem::path& archive,
                                     const ProgramFiles& files) {
  // Member name to the file it replaces; the executable's entry is kept apart so it goes last.
  std::map<std::string, std::filesystem::path> wanted;
  for (const auto& companion : files.companions)
    wanted[companion.filename().string()] = companion;
  wanted[files.executable.filename().string()] = files.executable;

  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(AppError::plain(std::string("cannot read the package: ") + std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::map<std::string, PackageFile> staged;
  Reader reader{fd};
  std::array<char, k_block> header{};
  while (true) {
    auto more = ZEPT_TRY(reader.block(header));
    if (!more || header[0] == '\0')
      break;  // the end-of-archive blocks
    if (std::memcmp(header.data() + 257, "ustar", 5) != 0)
      return fail(not_an_archive("not a tar archive"));
    std::string name = field(header.data(), 100);
    if (const std::string prefix = field(header.data() + 345, 155); !prefix.empty()) {
      name = prefix + "/" + name;
    }
    const char type = header[156];
    auto size = octal(header.data() + 124, 12);
    if (!size)
      return fail(not_an_archive("a member without a size"));
    if (type != '0' && type != '\0')
      return fail(not_an_archive("a member that is not a file: " + name));
    auto target = wanted.find(name);
    if (target == wanted.end())
      return fail(not_an_archive("an unexpected member: " + name));
    if (staged.contains(name))
      return fail(not_an_archive("a member named twice: " + name));
    auto file = ZEPT_TRY(PackageFile::create_beside(target->second));
    std::array<char, k_block> block{};
    for (std::uint64_t left = *size; left > 0;) {
      auto read = ZEPT_TRY(reader.block(block));
      if (!read)
        return fail(not_an_archive("it ends inside " + name));
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, k_block));
      ZEPT_TRY(file.append(std::string_view(block.data(), take)));
      left -= take;
    }
    ZEPT_TRY(file.check_executable());
    staged.emplace(name, std::move(file));
  }
  for (const auto& [name, path] : wanted) {
    if (!staged.contains(name))
      return fail(not_an_archive("it lacks " + name));
  }

  const std::string executable_name = files.executable.filename().string();
  for (auto& [name, file] : staged) {
    if (name != executable_name)
      ZEPT_TRY(file.install_over(wanted.at(name)));
  }
  return staged.at(executable_name).install_over(files.executable);
}

}  // namespace zept::updater
