#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"
#include "security/secret_store.hpp"

namespace zept::security {

namespace {

std::string errno_text(std::string_view what, const std::string& path) {
  return "credential file " + path + ": " + std::string(what) + ": " + std::strerror(errno);
}

// The secrets live in one JSON object of account to secret. The file is never written in place:
// a new file is made beside it and renamed over it, so that a crash leaves the old or the new
// file, never half of one.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::string path) : m_path(std::move(path)) {}

  std::string name() const override { return "credential file " + m_path; }

  std::expected<std::optional<std::string>, std::string> read(std::string_view account) override {
    std::lock_guard lock(m_mutex);
    auto entries = load();
    if (!entries)
      return std::unexpected(entries.error());
    auto it = entries->find(account);
    if (it == entries->end() || !it->is_string())
      return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }

  std::expected<void, std::string> write(std::string_view account,
                                         std::string_view secret) override {
    std::lock_guard lock(m_mutex);
    auto entries = load();
    if (!entries)
      return std::unexpected(entries.error());
    (*entries)[std::string(account)] = std::string(secret);
    return save(*entries);
  }

  std::expected<void, std::string> remove(std::string_view account) override {
    std::lock_guard lock(m_mutex);
    auto entries = load();
    if (!entries)
      return std::unexpected(entries.error());
    if (entries->erase(std::string(account)) == 0)
      return {};
    return save(*entries);
  }

 private:
  std::expected<json::Value, std::string> load() const {
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) {
      if (errno == ENOENT)
        return json::Value::object();
      return std::unexpected(errno_text("cannot inspect", m_path));
    }
    // Read as every file that someone else may have put in place: a FIFO there must not hold us.
    auto content = files::read_regular_file(m_path);
    if (!content)
      return std::unexpected("cannot open " + m_path + ": " + content.error().text());
    auto parsed = json::parse_text(*content);
    if (!parsed || !parsed->is_object()) {
      // A damaged file is reported, never overwritten: it may hold keys the user still needs.
      return std::unexpected("credential file " + m_path +
                             " is not a JSON object of accounts and secrets");
    }
    return std::move(*parsed);
  }

  std::expected<void, std::string> save(const json::Value& entries) const {
    const std::filesystem::path target(m_path);
    std::error_code ec;
    if (target.has_parent_path()) {
      std::filesystem::create_directories(target.parent_path(), ec);
      if (ec)
        return std::unexpected("credential file " + m_path + ": " + ec.message());
    }
    const std::string temporary = m_path + ".tmp-" + uuid::v4();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      return std::unexpected(errno_text("cannot create", temporary));
    const std::string text = json::dump_pretty(entries);
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        auto failure = errno_text("cannot write", temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(failure);
      }
      written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      auto failure = errno_text("cannot flush", temporary);
      ::unlink(temporary.c_str());
      return std::unexpected(failure);
    }
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
      auto failure = errno_text("cannot replace", m_path);
      ::unlink(temporary.c_str());
      return std::unexpected(failure);
    }
    return {};
  }

  std::string m_path;
  std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<SecretStore> file_store(std::string path) {
  return std::make_shared<FileSecretStore>(std::move(path));
}

}  // namespace zept::security
