#include "storage/lent_database.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zept::sqlite {

namespace {

constexpr std::string_view k_prefix = "/proc/self/fd/";
constexpr const char* k_layer_name = "zept-lent";

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);

OpenCall g_open = nullptr;
StatCall g_stat = nullptr;

// A lent descriptor, and whether the Unix layer has taken it.
struct Lent {
  int file = -1;
  bool taken = false;
};

std::mutex g_mutex;
std::unordered_map<std::string, Lent>& lent_files() {
  static std::unordered_map<std::string, Lent> files;
  return files;
}

bool is_lendable(const char* name) {
  return std::strncmp(name, k_prefix.data(), k_prefix.size()) == 0;
}

int open_call(const char* name, int flags, int mode) {
  if (!is_lendable(name))
    return g_open(name, flags, mode);
  const std::lock_guard lock(g_mutex);
  const auto found = lent_files().find(name);
  if (found == lent_files().end())
    return g_open(name, flags, mode);
  Lent& lent = found->second;
  // Opened once: a second open would have to go by the name.
  if (lent.taken) {
    errno = EBUSY;
    return -1;
  }
  // A file lent for reading only is refused for writing as the system refuses it, so that the
  // Unix layer opens it read-only instead, as it does a file it may not write.
  const int kept = ::fcntl(lent.file, F_GETFL);
  if (kept < 0)
    return -1;
  if ((flags & O_ACCMODE) != O_RDONLY && (kept & O_ACCMODE) == O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  lent.taken = true;
  return lent.file;
}

int stat_call(const char* name, struct stat* status) {
  if (!is_lendable(name))
    return g_stat(name, status);
  const std::lock_guard lock(g_mutex);
  const auto found = lent_files().find(name);
  if (found == lent_files().end())
    return g_stat(name, status);
  if (!found->second.taken) {
    errno = ENOENT;
    return -1;
  }
  return ::fstat(found->second.file, status);
}

// Lent names only, and kept as they are: reading the descriptor's link back into a name is the
// very lookup by name that lending avoids.
int full_name(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (!is_lendable(name) || length >= static_cast<std::size_t>(size)) {
    return SQLITE_CANTOPEN;
  }
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

bool install() {
  sqlite3_vfs* unix_layer = sqlite3_vfs_find("unix");
  if (unix_layer == nullptr || unix_layer->iVersion < 3 || unix_layer->xGetSystemCall == nullptr)
    return false;
  g_open = reinterpret_cast<OpenCall>(unix_layer->xGetSystemCall(unix_layer, "open"));
  g_stat = reinterpret_cast<StatCall>(unix_layer->xGetSystemCall(unix_layer, "stat"));
  if (g_open == nullptr || g_stat == nullptr)
    return false;
  if (unix_layer->xSetSystemCall(unix_layer, "open",
                                 reinterpret_cast<sqlite3_syscall_ptr>(&open_call)) != SQLITE_OK) {
    return false;
  }
  if (unix_layer->xSetSystemCall(unix_layer, "stat",
                                 reinterpret_cast<sqlite3_syscall_ptr>(&stat_call)) != SQLITE_OK) {
    unix_layer->xSetSystemCall(unix_layer, "open", reinterpret_cast<sqlite3_syscall_ptr>(g_open));
    return false;
  }
  // The same layer in every other respect; its own data (which locking it uses) included.
  static sqlite3_vfs layer = *unix_layer;
  layer.zName = k_layer_name;
  layer.pNext = nullptr;
  layer.xFullPathname = &full_name;
  return sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
}

// The URI form of a lent name: every byte but letters, digits and "/._-" as %HH.
std::string uri_of(std::string_view name) {
  std::string uri = "file:";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '.' || c == '_' || c == '-')
      uri += c;
    else
      uri += fmt::format("%{:02X}", byte);
  }
  return uri + "?vfs=" + k_layer_name;
}

}  // namespace

bool install_lent_database_layer() {
  static const bool installed = install();
  return installed;
}

// A name lent to the layer for as long as the connection lives, with the folder's descriptor
// that the name goes through.
class LentDatabase::Lending {
 public:
  Lending(int folder, std::string name, int file) : m_folder(folder), m_name(std::move(name)) {
    const std::lock_guard lock(g_mutex);
    lent_files()[m_name] = Lent{.file = file};
  }
  Lending(const Lending&) = delete;
  Lending& operator=(const Lending&) = delete;
  ~Lending() {
    int untaken = -1;
    {
      const std::lock_guard lock(g_mutex);
      if (const auto found = lent_files().find(m_name); found != lent_files().end()) {
        if (!found->second.taken)
          untaken = found->second.file;
        lent_files().erase(found);
      }
    }
    // A file that SQLite never took (its open failed before it reached the file) is closed here.
    if (untaken >= 0)
      ::close(untaken);
    ::close(m_folder);
  }

  const std::string& name() const { return m_name; }

 private:
  int m_folder;
  std::string m_name;
};

void LentDatabase::EndLending::operator()(Lending* lending) const {
  delete lending;
}

LentDatabase::LentDatabase(std::unique_ptr<Lending, EndLending> lending, Connection connection)
    : m_lending(std::move(lending)), m_connection(std::move(connection)) {}

LentDatabase::~LentDatabase() = default;

Result<LentDatabase> LentDatabase::open(int folder, std::string_view name, int file, int flags) {
  struct Taken {
    int fd;
    ~Taken() {
      if (fd >= 0)
        ::close(fd);
    }
  } taken{file};
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail(AppError::storage("not a file name of a folder: " + std::string(name)));
  }
  if (!install_lent_database_layer())
    return fail(AppError::storage("this SQLite cannot be handed an open database file"));
  // SQLite's Unix layer keeps 0, 1 and 2 free of database files.
  if (taken.fd < 3) {
    const int moved = ::fcntl(taken.fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
      return fail(AppError::from_errno(errno));
    ::close(std::exchange(taken.fd, moved));
  }
  const int own_folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 3);
  if (own_folder < 0)
    return fail(AppError::from_errno(errno));
  std::unique_ptr<Lending, EndLending> lending(
      new Lending(own_folder, fmt::format("/proc/self/fd/{}/{}", own_folder, name),
                  std::exchange(taken.fd, -1)));
  // The layer is chosen by the name's URI form; the URI carries nothing else.
  auto connection = Connection::open(uri_of(lending->name()), flags | SQLITE_OPEN_URI);
  if (!connection)
    return fail(connection.error());
  // Another database would be opened by its name.
  sqlite3_limit(connection->handle(), SQLITE_LIMIT_ATTACHED, 0);
  return LentDatabase(std::move(lending), std::move(*connection));
}

}  // namespace zept::sqlite
