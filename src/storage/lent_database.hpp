#pragma once

// A connection to a database file that the caller opened itself, so that SQLite reads and writes
// that very file instead of opening it again by its name.
//
// SQLite's Unix layer opens a database by name, and before that makes the name canonical by
// reading every link on its way: whatever the name leads to in that moment is what it reads and
// writes, and "/proc/self/fd/N" of an opened file is only read back into a name that another
// process may have swapped a link into since. Its rollback journal, write-ahead log and
// shared-memory index are named after the database and made beside it.
//
// So a lent file is named "/proc/self/fd/{folder}/{file name}": the descriptor of the folder
// that holds it, then its name there. A copy of the Unix layer keeps that name as it is (no links
// read back into names); the kernel reaches the folder through its descriptor, and the Unix layer
// opens every file in it without following a link (O_NOFOLLOW), so the journal and the log go
// beside the database in that very folder. The database file itself is never looked up by that
// name: the Unix layer's own calls that would open or examine it ("open" and "stat", which it
// lets a program replace) answer with the lent descriptor, which becomes the layer's own, and its
// status. Until the layer has taken it the name stands for no file, so that the layer does not
// take instead a descriptor it keeps for reuse (one of a connection to a file that closed while
// another held a lock), which it would look for by what the name leads to.
//
// The descriptor is given, not copied, because of how the system's locks work: closing any
// descriptor of a file releases every lock this process holds on it, those of other connections
// to the same database included. The Unix layer closes its descriptors only when that is safe;
// a copy kept here and closed later would not be. Everything else SQLite does (locks shared with
// every other connection to the same file, the log and its index for a database in that mode,
// temporary files) is the Unix layer's own.

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "storage/sqlite.hpp"

namespace zept::sqlite {

class LentDatabase {
 public:
  // Opens the database in the open regular file `file`, which is named `name` in the open folder
  // `folder`, with the given SQLITE_OPEN_* flags: SQLite reads and writes that very file (a file
  // opened for reading only is opened read-only), never a file that the name leads to now, and
  // makes its journal, write-ahead log and index beside it in that very folder, never through a
  // link. `file` is taken, also on failure: it becomes SQLite's, which closes it when that is
  // safe (keep no other descriptor of it to close while connections to it may live). The
  // connection keeps a duplicate of `folder`; the caller's stays the caller's. `name` is one name
  // of the folder, UTF-8 without NUL, "/", "." or "..". No database can be attached to it.
  static Result<LentDatabase> open(int folder, std::string_view name, int file, int flags);

  LentDatabase(LentDatabase&&) noexcept = default;
  LentDatabase& operator=(LentDatabase&&) = delete;
  ~LentDatabase();

  Connection& connection() { return m_connection; }

 private:
  class Lending;
  struct EndLending {
    void operator()(Lending* lending) const;
  };

  LentDatabase(std::unique_ptr<Lending, EndLending> lending, Connection connection);

  // Declared first, so that the connection closes before the lending ends.
  std::unique_ptr<Lending, EndLending> m_lending;
  Connection m_connection;
};

// Sets up the layer that opens lent databases once; false when this SQLite does not allow it
// (then no database can be lent). Connection::open calls it before the first connection.
bool install_lent_database_layer();

}  // namespace zept::sqlite
