#include "RunDemo.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

/// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

/// An unlinked temporary file, open for reading and writing.
int openTempFile() {
  std::string name = testing::TempDir() + "refcount-demo-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    fail("mkostemp");
  }
  ::unlink(name.c_str());
  return fd;
}

std::string readAll(int fd) {
  std::string all;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) {
      return all;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("read");
    }
    all.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

std::string readFromStart(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    fail("lseek");
  }
  return readAll(fd);
}

/// Both ends of a new pipe, closed on exec.
void openPipe(Fd& read, Fd& write) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  read.reset(ends[0]);
  write.reset(ends[1]);
}

/// Sets one resource limit, soft and hard alike; false if it cannot be set.
template <int resource>
bool setLimit(std::size_t bytes) {
  const rlimit limit{bytes, bytes};
  return ::setrlimit(resource, &limit) == 0;
}

/// Runs in the forked child. Until exec only async-signal-safe calls are
/// allowed, so a failure is reported through the exit status alone.
[[noreturn]] void execDemo(int out, int err, const Limits& limits, char* const* argv) {
  constexpr int setUpFailed = 127;
  if (::dup2(err, STDERR_FILENO) < 0) {
    ::_exit(setUpFailed);
  }
  if (out < 0 ? ::close(STDOUT_FILENO) != 0 && errno != EBADF : ::dup2(out, STDOUT_FILENO) < 0) {
    ::_exit(setUpFailed);
  }
  if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
    ::_exit(setUpFailed);
  }
  // SIGXFSZ ignored, so that passing the file size limit fails the write
  // instead of killing.
  if (limits.fileSize &&
      (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || !setLimit<RLIMIT_FSIZE>(*limits.fileSize))) {
    ::_exit(setUpFailed);
  }
  if (limits.addressSpace && !setLimit<RLIMIT_AS>(*limits.addressSpace)) {
    ::_exit(setUpFailed);
  }
  ::execv(argv[0], argv);
  ::_exit(setUpFailed);
}

}  // namespace

void PrintTo(Stdout to, std::ostream* os) {
  switch (to) {
    case Stdout::Pipe:
      *os << "pipe";
      return;
    case Stdout::File:
      *os << "file";
      return;
    case Stdout::FullDevice:
      *os << "/dev/full";
      return;
    case Stdout::Closed:
      *os << "closed";
      return;
    case Stdout::HungUpPipe:
      *os << "hung-up pipe";
      return;
  }
}

DemoRun runDemo(const std::vector<std::string>& args, Stdout to, const Limits& limits) {
  std::vector<std::string> strings{REFCOUNT_DEMO_PATH};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  const Fd err(openTempFile());
  Fd out;
  Fd reader;
  switch (to) {
    case Stdout::Pipe:
      openPipe(reader, out);
      break;
    case Stdout::HungUpPipe:
      openPipe(reader, out);
      reader.reset();
      break;
    case Stdout::File:
      out.reset(openTempFile());
      break;
    case Stdout::FullDevice:
      out.reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));  // NOLINT(*-vararg): POSIX open
      if (out.get() < 0) {
        fail("open /dev/full");
      }
      break;
    case Stdout::Closed:
      break;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    execDemo(out.get(), err.get(), limits, argv.data());
  }

  DemoRun run;
  if (to == Stdout::Pipe) {
    out.reset();  // so that reading ends when the child's end closes
    run.out = readAll(reader.get());
  }
  while (::waitpid(pid, &run.status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  if (to == Stdout::File) {
    run.out = readFromStart(out.get());
  }
  run.err = readFromStart(err.get());
  return run;
}
