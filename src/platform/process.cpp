/*
 * Starts a program in its own process group, optionally capturing its output through pipes, and
 * follows it until it is reaped. spawn forks and then reads a report pipe, so a failed exec comes
 * back as an error rather than as an exit code. The handle owns the child: pid_ and reaped_ decide
 * whether there is still something to signal or wait for, and destroying the handle kills the
 * group. wait_with_output drains the pipes and learns of the exit through try_wait, a simpler form
 * of poll_exit.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vyx::platform {
namespace {

// Folds a wait status into one number: exit(3) gives 3, death by SIGKILL gives -9.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct Pipe {
  UniqueFd read, write;
};

SysResult<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors out of the started program; the copies that dup2 makes
  // for streams 1 and 2 do not inherit the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_sys_error());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  // The regular-file test is needed because a searchable directory also passes X_OK.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  // A name with a slash bypasses PATH and is not checked here, so a bad one shows up as the errno
  // of execv.
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry means the current directory: "/bin::/opt" tries /bin, then ".", then
    // /opt.
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

SysResult<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  auto program = find_on_path(command.program);
  if (!program) return sys_fail(ENOENT);
  std::string program_text = program->string();
  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not grow or change from here on.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  UniqueFd dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null) return std::unexpected(last_sys_error());
  std::optional<Pipe> out, err;
  if (command.out == Stdio::capture) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    out = std::move(*p);
  }
  if (command.err == Stdio::capture) {
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    err = std::move(*p);
  }
  auto report = make_pipe();  // the child writes its exec errno here; EOF means exec worked
  if (!report) return std::unexpected(report.error());

  // Taken before the fork so that the child can tell whether it has already been handed to another
  // parent.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_sys_error());
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent thread ended before prctl
    // An ignored signal stays ignored across exec: give the child the default SIGPIPE that
    // programs such as ffmpeg expect (the program itself ignores it).
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(dev_null.get(), 0);
    ::dup2(out ? out->write.get() : dev_null.get(), 1);
    ::dup2(err ? err->write.get() : dev_null.get(), 2);
    ::execv(program_text.c_str(), argv.data());
    // Saved first, since the write below may change errno.
    int e = errno;
    (void)!::write(report->write.get(), &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill below
  // The parent must drop its own write ends: while it holds one, the matching read end never
  // reaches end of file, and the read below would block even after a successful exec.
  report->write.reset();
  if (out) out->write.reset();
  if (err) err->write.reset();

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = UniqueFd(pidfd_open(pid));
  if (out) child.out_ = std::move(out->read);
  if (err) child.err_ = std::move(err->read);
  int exec_errno = 0;
  ssize_t n;
  do n = ::read(report->read.get(), &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  if (n == sizeof exec_errno) return sys_fail(exec_errno);  // the handle reaps the child
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), reaped_(o.reaped_), status_(o.status_), pidfd_(std::move(o.pidfd_)),
      out_(std::move(o.out_)), err_(std::move(o.err_)), out_text_(std::move(o.out_text_)),
      err_text_(std::move(o.err_text_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far is ended and reaped before its pid is overwritten, or nothing would be
    // left to reap it.
    kill();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = o.reaped_;
    status_ = o.status_;
    pidfd_ = std::move(o.pidfd_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    out_text_ = std::move(o.out_text_);
    err_text_ = std::move(o.err_text_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

// Blocks until the child is reaped, then clears pid_, so a second call or the destructor does
// nothing and poll_exit answers ECHILD.
void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the whole group: programs that start helpers of their own
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
  }
  pid_ = -1;
}

// Gives nothing both for a running child and for a failed wait; poll_exit tells the two apart.
std::optional<int> ChildProcess::try_wait() {
  auto r = poll_exit();
  return r ? *r : std::nullopt;
}

SysResult<std::optional<int>> ChildProcess::poll_exit() {
  if (pid_ <= 0) return sys_fail(ECHILD);
  // A child can be reaped only once, so later calls answer from the stored status.
  if (reaped_) return exit_code_of(status_);
  int status;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(last_sys_error());
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    return exit_code_of(status);
  }
  return std::optional<int>{};
}

// Reads both streams while waiting, because a child that fills an unread pipe would block and
// never exit. It ends when the child has exited and both pipes are closed, so a helper that still
// holds a pipe delays it up to the deadline. A time-out leaves the child running and the text read
// so far in the handle.
std::expected<ChildOutput, WaitError> ChildProcess::wait_with_output(std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    bool exited = try_wait().has_value();
    if (exited && !out_ && !err_) break;
    pollfd fds[3];
    int n = 0;
    if (out_) fds[n++] = {out_.get(), POLLIN, 0};
    if (err_) fds[n++] = {err_.get(), POLLIN, 0};
    // Left out after the exit, since a pidfd then stays readable and would make every poll return
    // at once.
    if (!exited && pidfd_) fds[n++] = {pidfd_.get(), POLLIN, 0};
    // Rounds down to whole milliseconds, so 0.6 ms left already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(WaitError{WaitFailure::timed_out, {}});
    // Without a pidfd (old kernels) the exit is polled every 10 ms.
    int timeout = pidfd_ ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 10;
    // Happens when the child runs without a pidfd and no captured stream is open.
    if (n == 0) {
      ::usleep(10000);
      continue;
    }
    // The shorter wait wins: without a pidfd, 4 ms left gives 4 and 500 ms left gives 10. The cap
    // of 1 << 30 keeps the value within an int.
    int r = ::poll(fds, static_cast<nfds_t>(n), std::min(timeout, static_cast<int>(std::min<long long>(left.count(), 1 << 30))));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(WaitError{WaitFailure::failed, last_sys_error().message});
    for (int i = 0; i < n; ++i) {
      // A closed pipe may report POLLHUP without POLLIN, and it takes a read to see the end of
      // file.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      UniqueFd* fd = fds[i].fd == out_.get() ? &out_ : fds[i].fd == err_.get() ? &err_ : nullptr;
      if (!fd) continue;  // the pidfd: the exit is collected at the top of the loop
      ssize_t got = ::read(fd->get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // End of file and read errors both close the stream, which drops it from the next poll.
      if (got <= 0) {
        fd->reset();
        continue;
      }
      (fd == &out_ ? out_text_ : err_text_).append(buf, static_cast<std::size_t>(got));
    }
  }
  return ChildOutput{exit_code_of(status_), std::move(out_text_), std::move(err_text_)};
}

}  // namespace vyx::platform
