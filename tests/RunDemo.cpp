#include "RunDemo.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

[[noreturn]] void fail(const char* what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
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
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) {
      return all;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("read");
    }
    all.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string readFromStart(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    fail("lseek");
  }
  return readAll(fd);
}

/// posix_spawn_file_actions_t, destroyed with its scope.
class FileActions {
 public:
  FileActions() { check(posix_spawn_file_actions_init(&actions)); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  FileActions(FileActions&&) = delete;
  FileActions& operator=(FileActions&&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }

  void dup2(int from, int to) { check(posix_spawn_file_actions_adddup2(&actions, from, to)); }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions; }

 private:
  static void check(int err) {
    if (err != 0) {
      fail("posix_spawn_file_actions", err);
    }
  }

  posix_spawn_file_actions_t actions{};
};

}  // namespace

void PrintTo(Stdout to, std::ostream* os) { *os << (to == Stdout::Pipe ? "pipe" : "file"); }

DemoRun runDemo(const std::vector<std::string>& args, Stdout to) {
  std::vector<std::string> strings{REFCOUNT_DEMO_PATH};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  const Fd err(openTempFile());
  Fd out;
  Fd pipeRead;
  FileActions actions;
  actions.dup2(err.get(), STDERR_FILENO);
  if (to == Stdout::Pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      fail("pipe2");
    }
    pipeRead.reset(ends[0]);
    out.reset(ends[1]);
  } else {
    out.reset(openTempFile());
  }
  actions.dup2(out.get(), STDOUT_FILENO);

  pid_t pid = 0;
  if (const int e = posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
      e != 0) {
    fail("posix_spawn", e);
  }

  DemoRun run;
  if (to == Stdout::Pipe) {
    out.reset();  // so that the read ends when the child's end closes
    run.out = readAll(pipeRead.get());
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
