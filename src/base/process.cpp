#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/descendants.hpp"
#include "base/text.hpp"

namespace zept::process {

namespace {

using namespace std::chrono;

constexpr milliseconds k_term_grace{2000};
// How long the outputs are still read once the child has exited: what it wrote is in the pipes
// already, but something it started and left running may hold them open for ever.
constexpr milliseconds k_output_grace{1500};

// Closes the descriptor when the holder goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : m_fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd = -1) {
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

bool is_executable_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Cancellation reaches the poll loop through a pipe that the token's waker writes to.
class CancelWake {
 public:
  explicit CancelWake(CancelToken* token) {
    int ends[2];
    if (token == nullptr || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    m_read = Descriptor(ends[0]);
    m_state = std::make_shared<State>();
    m_state->write_end = Descriptor(ends[1]);
    std::weak_ptr<State> weak = m_state;
    token->on_cancel([weak] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        if (state->write_end.get() >= 0)
          (void)!::write(state->write_end.get(), "x", 1);
      }
    });
  }
  ~CancelWake() {
    if (m_state) {
      std::lock_guard lock(m_state->mutex);
      m_state->write_end.reset();
    }
  }
  int fd() const { return m_read.get(); }

 private:
  struct State {
    std::mutex mutex;
    Descriptor write_end;
  };
  Descriptor m_read;
  std::shared_ptr<State> m_state;
};

void append_capped(Output& output, const char* data, std::size_t size, std::size_t cap) {
  const std::size_t room = output.kept.size() < cap ? cap - output.kept.size() : 0;
  const std::size_t taken = std::min(room, size);
  output.kept.append(data, taken);
  output.dropped += size - taken;
}

// The attributes every child starts with: a process group of its own, no signal blocked and the
// usual signals at their default actions. The caller may have blocked signals (the command line
// takes SIGINT and SIGTERM in one thread); the child must not inherit that, so the group can be
// ended.
class ChildAttributes {
 public:
  ChildAttributes() {
    posix_spawnattr_init(&m_attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) {
      sigaddset(&defaults, signal_number);
    }
    posix_spawnattr_setsigmask(&m_attributes, &none);
    posix_spawnattr_setsigdefault(&m_attributes, &defaults);
    posix_spawnattr_setpgroup(&m_attributes, 0);
    posix_spawnattr_setflags(
        &m_attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~ChildAttributes() { posix_spawnattr_destroy(&m_attributes); }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &m_attributes; }

 private:
  posix_spawnattr_t m_attributes;
};

// The program's name followed by its arguments, as the NULL-ended array that spawning takes.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
    m_texts.push_back(program);
    m_texts.insert(m_texts.end(), arguments.begin(), arguments.end());
    for (auto& argument : m_texts)
      m_pointers.push_back(argument.data());
    m_pointers.push_back(nullptr);
  }
  char* const* data() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_texts;
  std::vector<char*> m_pointers;
};

// SIGTERM to the group, up to `grace` for the child to exit, then SIGKILL to the group (which
// also reaches what the child started and left running). The child is not reaped here, so its id
// and its group's stay taken until the signals have been sent.
template <class HasExited>
void signal_group_until_exit(pid_t pid, int exit_watch, milliseconds grace, HasExited has_exited) {
  ::kill(-pid, SIGTERM);
  const auto grace_end = steady_clock::now() + grace;
  while (!has_exited() && steady_clock::now() < grace_end) {
    pollfd watch{exit_watch, POLLIN, 0};
    const auto left = duration_cast<milliseconds>(grace_end - steady_clock::now()).count();
    if (exit_watch >= 0) {
      ::poll(&watch, 1, static_cast<int>(std::max<long long>(left, 0)));
    } else {
      ::poll(nullptr, 0, 10);
    }
  }
  ::kill(-pid, SIGKILL);
}

bool has_exited_unreaped(pid_t pid) {
  siginfo_t info{};
  // Looks without reaping, so that the child's id (and its group's) stays taken until the group
  // has been signalled.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Once the starter has reaped its child, what the child started and left running (also outside
// its group) is ended, so that nothing outlives the call.
class DescendantsOfSpawn {
 public:
  DescendantsOfSpawn(int pid, std::string tag) : m_pid(pid), m_tag(std::move(tag)) {}
  DescendantsOfSpawn(const DescendantsOfSpawn&) = delete;
  DescendantsOfSpawn& operator=(const DescendantsOfSpawn&) = delete;
  ~DescendantsOfSpawn() {
    forget_direct_child(m_pid);
    end_tagged(m_tag, k_term_grace);
  }

 private:
  int m_pid;
  std::string m_tag;
};

int exit_code_of(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty())
    return std::nullopt;
  if (program.find('/') != std::string::npos)
    return program;
  const char* path = std::getenv("PATH");
  const std::string entries = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (auto entry : text::split(entries, ':')) {
    // An empty entry and "." both mean the current folder, where anything may have been put.
    if (entry.empty() || entry == ".")
      continue;
    std::string candidate = std::string(entry) + "/" + program;
    if (is_executable_file(candidate))
      return candidate;
  }
  return std::nullopt;
}

Result<Outcome> run(const Request& request) {
  const auto program = find_program(request.program);
  if (!program)
    return fail(AppError::from_errno(ENOENT));

  int out_ends[2];
  int err_ends[2];
  if (::pipe2(out_ends, O_CLOEXEC) != 0)
    return fail(AppError::from_errno(errno));
  Descriptor out_read(out_ends[0]), out_write(out_ends[1]);
  if (::pipe2(err_ends, O_CLOEXEC) != 0)
    return fail(AppError::from_errno(errno));
  Descriptor err_read(err_ends[0]), err_write(err_ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (request.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, request.working_folder->c_str());
  }
  ChildAttributes attributes;

  ArgumentVector argv(request.program, request.arguments);

  const std::string tag = new_child_tag();
  TaggedEnvironment environment(tag);
  const auto start = steady_clock::now();
  pid_t pid = 0;
  int spawned = 0;
  {
    auto reaping = hold_reaping();
    spawned = posix_spawn(&pid, program->c_str(), &actions, attributes.get(), argv.data(),
                          environment.data());
    if (spawned == 0)
      note_direct_child(pid, tag);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return fail(AppError::from_errno(spawned));
  const DescendantsOfSpawn descendants(pid, tag);
  out_write.reset();
  err_write.reset();

  const auto deadline = start + request.time_limit;
  Descriptor exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  CancelWake wake(request.cancel);
  Outcome outcome;
  bool exited = false;
  int status = 0;
  std::array<char, 65536> buffer{};

  auto child_has_exited = [&] {
    if (!exited)
      exited = has_exited_unreaped(pid);
    return exited;
  };
  auto end_group = [&] {
    signal_group_until_exit(pid, exit_watch.get(), k_term_grace, child_has_exited);
  };

  std::optional<Outcome::End> stopped;
  // Set when the child has exited: the call ends then, once the outputs are read or the grace
  // for them is over, whatever still holds them.
  std::optional<steady_clock::time_point> outputs_end;
  bool outputs_held = false;
  while (true) {
    const bool outputs_done = out_read.get() < 0 && err_read.get() < 0;
    if (outputs_done && child_has_exited())
      break;
    if (request.cancel != nullptr && request.cancel->is_cancelled()) {
      stopped = Outcome::End::Cancelled;
      break;
    }
    const auto now = steady_clock::now();
    if (!outputs_end && child_has_exited())
      outputs_end = now + k_output_grace;
    if (outputs_end && now >= *outputs_end) {
      outputs_held = true;
      break;
    }
    if (!outputs_end && now >= deadline) {
      stopped = Outcome::End::TimedOut;
      break;
    }

    std::array<pollfd, 4> watches{};
    std::size_t count = 0;
    auto watch = [&](int fd) {
      if (fd >= 0)
        watches[count++] = pollfd{fd, POLLIN, 0};
    };
    watch(out_read.get());
    watch(err_read.get());
    watch(wake.fd());
    // Once the child has exited its descriptor stays readable: it is watched until then only.
    if (!outputs_end)
      watch(exit_watch.get());
    long long wait_ms =
        duration_cast<milliseconds>(outputs_end.value_or(deadline) - now).count() + 1;
    // Without a descriptor for the child's exit, its end is looked for every few milliseconds.
    if (!outputs_end && exit_watch.get() < 0)
      wait_ms = std::min<long long>(wait_ms, 10);
    const int ready =
        ::poll(watches.data(), count, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      const int error_number = errno;
      end_group();
      ::waitpid(pid, &status, 0);
      return fail(AppError::from_errno(error_number));
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (watches[i].revents == 0)
        continue;
      Descriptor* pipe = watches[i].fd == out_read.get()   ? &out_read
                         : watches[i].fd == err_read.get() ? &err_read
                                                           : nullptr;
      if (pipe == nullptr)
        continue;
      const ssize_t n = ::read(pipe->get(), buffer.data(), buffer.size());
      if (n > 0) {
        append_capped(pipe == &out_read ? outcome.out : outcome.err, buffer.data(),
                      static_cast<std::size_t>(n), request.output_cap);
      } else if (n == 0 || errno != EINTR) {
        pipe->reset();
      }
    }
  }

  if (stopped) {
    end_group();
    ::waitpid(pid, &status, 0);
    outcome.end = *stopped;
    return outcome;
  }
  // What the child left running and holding the outputs ends with its group.
  if (outputs_held)
    end_group();
  ::waitpid(pid, &status, 0);
  outcome.exit_code = exit_code_of(status);
  outcome.duration = duration_cast<milliseconds>(steady_clock::now() - start);
  return outcome;
}

Result<PipedChild> spawn_piped(const std::string& program,
                               const std::vector<std::string>& arguments) {
  int in_ends[2];
  int out_ends[2];
  if (::pipe2(in_ends, O_CLOEXEC) != 0)
    return fail(AppError::from_errno(errno));
  Descriptor in_read(in_ends[0]), in_write(in_ends[1]);
  if (::pipe2(out_ends, O_CLOEXEC) != 0)
    return fail(AppError::from_errno(errno));
  Descriptor out_read(out_ends[0]), out_write(out_ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ChildAttributes attributes;
  ArgumentVector argv(program, arguments);
  const std::string tag = new_child_tag();
  TaggedEnvironment environment(tag);
  pid_t pid = 0;
  int spawned = 0;
  {
    auto reaping = hold_reaping();
    spawned = posix_spawnp(&pid, program.c_str(), &actions, attributes.get(), argv.data(),
                           environment.data());
    if (spawned == 0)
      note_direct_child(pid, tag);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return fail(AppError::from_errno(spawned));
  return PipedChild{pid, in_write.release(), out_read.release()};
}

void end_group_and_reap(pid_t pid, std::chrono::milliseconds grace) {
  const DescendantsOfSpawn descendants(pid, tag_of_direct_child(pid));
  Descriptor exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  signal_group_until_exit(pid, exit_watch.get(), grace, [&] {
    if (!exited)
      exited = has_exited_unreaped(pid);
    return exited;
  });
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace zept::process
