#include "updater/program_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/uuid.hpp"
#include "updater/package_file.hpp"

namespace zept::updater {

namespace {

constexpr std::size_t k_block = 512;
constexpr std::string_view k_stage_prefix = ".zept-version-";
constexpr std::string_view k_link_prefix = ".zept-link-";
constexpr std::chrono::hours k_leftover_age{1};

AppError system_error(const std::string& what) {
  return AppError::plain(what + ": " + std::strerror(errno));
}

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

// Reads the archive's members into files of `staging`, each written, checked to be a program,
// synced and renamed into place there, and refuses an archive that does not hold exactly the
// files named in `wanted`.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::set<std::string>& wanted,
                             const std::filesystem::path& staging, const InstallSteps& after_step) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(AppError::plain(std::string("cannot read the package: ") + std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::set<std::string> staged;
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
    if (!wanted.contains(name))
      return fail(not_an_archive("an unexpected member: " + name));
    if (staged.contains(name))
      return fail(not_an_archive("a member named twice: " + name));
    const auto target = staging / name;
    auto file = ZEPT_TRY(PackageFile::create_beside(target));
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
    ZEPT_TRY(file.install_over(target));
    staged.insert(name);
    if (after_step)
      after_step("staged " + name);
  }
  for (const auto& name : wanted) {
    if (!staged.contains(name))
      return fail(not_an_archive("it lacks " + name));
  }
  return {};
}

// Copies the package that is the executable alone into `staging`.
Result<void> stage_executable(const std::filesystem::path& package,
                              const std::filesystem::path& target) {
  auto bytes = files::read_regular_file(package);
  if (!bytes)
    return fail(AppError::plain("cannot read the package: " + bytes.error().text()));
  auto file = ZEPT_TRY(PackageFile::create_beside(target));
  ZEPT_TRY(file.append(*bytes));
  ZEPT_TRY(file.check_executable());
  return file.install_over(target);
}

// A version's canonical text as a folder name: the characters of a semantic version only, so
// that it can never name another folder.
bool is_version_name(std::string_view version) {
  if (version.empty() || version.size() > 128 || version.front() == '.')
    return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '+';
  });
}

// What stopped installs left beside the link: their private folders and links. One written
// within the last hour may be another install's, still at work, and stays.
void remove_leftovers(const std::filesystem::path& folder) {
  const auto before = std::filesystem::file_time_type::clock::now() - k_leftover_age;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(k_stage_prefix) && !name.starts_with(k_link_prefix))
      continue;
    std::error_code ignored;
    const auto written = std::filesystem::symlink_status(entry.path(), ignored).type() ==
                                 std::filesystem::file_type::symlink
                             ? std::filesystem::file_time_type::min()
                             : std::filesystem::last_write_time(entry.path(), ignored);
    if (written < before)
      std::filesystem::remove_all(entry.path(), ignored);
  }
}

// A private folder beside the link that holds the new version until it is renamed into
// versions/; removed on failure.
class Staging {
 public:
  static Result<Staging> create(const std::filesystem::path& folder) {
    std::string pattern = (folder / (std::string(k_stage_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(system_error("cannot create the update folder in " + folder.string()));
    }
    return Staging(pattern);
  }
  Staging(Staging&& other) noexcept
      : m_path(std::move(other.m_path)), m_kept(std::exchange(other.m_kept, true)) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    std::error_code ignored;
    if (!m_kept)
      std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }
  void keep() { m_kept = true; }

 private:
  explicit Staging(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
  bool m_kept = false;
};

Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(system_error("cannot rename " + from.string() + " to " + to.string()));
  return {};
}

}  // namespace

std::filesystem::path launch_path_of(const std::filesystem::path& real_path) {
  const auto version_folder = real_path.parent_path();
  const auto versions = version_folder.parent_path();
  if (versions.filename() != k_versions_folder)
    return real_path;
  const auto link = versions.parent_path() / real_path.filename();
  std::error_code error;
  if (!std::filesystem::is_symlink(link, error))
    return real_path;
  const auto target = std::filesystem::canonical(link, error);
  if (error || target != std::filesystem::canonical(real_path, error) || error)
    return real_path;
  return link;
}

Result<void> install_program(const std::filesystem::path& package, const ProgramFiles& files,
                             std::string_view version, const InstallSteps& after_step) {
  const auto step = [&](std::string_view name) {
    if (after_step)
      after_step(name);
  };
  if (!is_version_name(version))
    return fail(
        AppError::plain("the release's version cannot name a folder: " + std::string(version)));
  std::error_code error;
  // Paths compared below are all made of the link's folder as the file system names it.
  const auto folder = std::filesystem::weakly_canonical(files.executable.parent_path(), error);
  const std::string name = files.executable.filename().string();
  const auto link = folder / name;
  // The folder of the version the link leads to now (the link's own folder for a program without
  // folders of versions): never touched before the switch.
  const auto current = std::filesystem::weakly_canonical(link, error).parent_path();

  const auto versions = folder / k_versions_folder;
  const auto target = versions / std::string(version);
  // Installed already, whole, by an earlier update that this process has not restarted into.
  if (current == target)
    return {};

  remove_leftovers(folder);
  step("leftovers removed");
  auto staging = ZEPT_TRY(Staging::create(folder));
  step("staging folder made");
  if (files.companions.empty()) {
    ZEPT_TRY(stage_executable(package, staging.path() / name));
    step("staged " + name);
  } else {
    std::set<std::string> wanted{name};
    for (const auto& companion : files.companions)
      wanted.insert(companion.filename().string());
    ZEPT_TRY(extract_archive(package, wanted, staging.path(), after_step));
  }
  if (::chmod(staging.path().c_str(), 0755) != 0)
    return fail(system_error("cannot open the update folder " + staging.path().string()));
  ZEPT_TRY(sync_folder(staging.path()));

  if (::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(system_error("cannot create the folder " + versions.string()));
  ZEPT_TRY(sync_folder(folder));
  step("versions folder made");
  if (std::filesystem::symlink_status(target, error).type() !=
      std::filesystem::file_type::not_found) {
    // A folder of that version from an earlier install that was switched away from: moved
    // aside whole (it is never the one a link leads to), then removed.
    auto aside = ZEPT_TRY(Staging::create(folder));
    ZEPT_TRY(rename_path(target, aside.path() / "old"));
    step("old folder of the version moved aside");
  }
  ZEPT_TRY(rename_path(staging.path(), target));
  staging.keep();
  ZEPT_TRY(sync_folder(versions));
  step("version folder in place");

  // The new link under a name of its own, then renamed over the old one: the switch.
  const std::string destination =
      std::string(k_versions_folder) + "/" + std::string(version) + "/" + name;
  std::filesystem::path new_link;
  for (int attempt = 0;; ++attempt) {
    new_link = folder / (std::string(k_link_prefix) + uuid::v4());
    if (::symlink(destination.c_str(), new_link.c_str()) == 0)
      break;
    if (errno != EEXIST || attempt == 8)
      return fail(system_error("cannot create the link " + new_link.string()));
  }
  step("new link made");
  if (auto switched = rename_path(new_link, link); !switched) {
    ::unlink(new_link.c_str());
    return switched;
  }
  ZEPT_TRY(sync_folder(folder));
  step("link switched");

  // What no start can reach any more: other versions, and the files of a program that had no
  // folders of versions yet (beside the link).
  for (const auto& entry : std::filesystem::directory_iterator(versions, error)) {
    std::error_code ignored;
    if (entry.path() != target && entry.path() != current)
      std::filesystem::remove_all(entry.path(), ignored);
  }
  if (current == std::filesystem::weakly_canonical(folder, error)) {
    for (const auto& companion : files.companions) {
      std::error_code ignored;
      if (std::filesystem::weakly_canonical(companion, ignored).parent_path() == folder)
        std::filesystem::remove(companion, ignored);
    }
  }
  step("old versions removed");
  return {};
}

}  // namespace zept::updater
