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

AppError errno_failure(std::string_view what, const std::string& path) {
  return AppError::plain("credential file " + path + ": " + std::string(what) + ": " +
                         std::strerror(errno));
}

// The secrets live in one JSON object of account to secret. The file is never written in place:
// a new file is made beside it and renamed over it, so that a crash leaves the old or the new
// file, never half of one.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::string path) : m_path(std::move(path)) {}

  std::string name() const override { return "credential file " + m_path; }

  Result<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(m_mutex);
    const json::Value entries = ZEPT_TRY(load());
    auto it = entries.find(account);
    if (it == entries.end() || !it->is_string())
      return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }

  Result<void> write(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(m_mutex);
    json::Value entries = ZEPT_TRY(load());
    entries[std::string(account)] = std::string(secret);
    return save(entries);
  }

  Result<void> remove(std::string_view account) override {
    std::lock_guard lock(m_mutex);
    json::Value entries = ZEPT_TRY(load());
    if (entries.erase(std::string(account)) == 0)
      return {};
    return save(entries);
  }

 private:
  Result<json::Value> load() const {
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) {
      if (errno == ENOENT)
        return json::Value::object();
      return fail(errno_failure("cannot inspect", m_path));
    }
    // Read as every file that someone else may have put in place: a FIFO there must not hold us.
    auto content = files::read_regular_file(m_path);
    if (!content)
      return fail(AppError::plain("cannot open " + m_path + ": " + content.error().text()));
    auto parsed = json::parse_text(*content);
    if (!parsed || !parsed->is_object()) {
      // A damaged file is reported, never overwritten: it may hold keys the user still needs.
      return fail(AppError::plain("credential file " + m_path +
                                  " is not a JSON object of accounts and secrets"));
    }
    return std::move(*parsed);
  }

  Result<void> save(const json::Value& entries) const {
    const std::filesystem::path target(m_path);
    std::error_code ec;
    if (target.has_parent_path()) {
      std::filesystem::create_directories(target.parent_path(), ec);
      if (ec)
        return fail(AppError::plain("credential file " + m_path + ": " + ec.message()));
    }
    const std::string temporary = m_path + ".tmp-" + uuid::v4();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      return fail(errno_failure("cannot create", temporary));
    const std::string text = json::dump_pretty(entries);
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        auto failure = errno_failure("cannot write", temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail(std::move(failure));
      }
      written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      auto failure = errno_failure("cannot flush", temporary);
      ::unlink(temporary.c_str());
      return fail(std::move(failure));
    }
    if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
      auto failure = errno_failure("cannot replace", m_path);
      ::unlink(temporary.c_str());
      return fail(std::move(failure));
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
