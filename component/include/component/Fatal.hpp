// Fatal: how the component model ends a process that has broken a count.
//
// A fault that the counts catch (an AddRef on a dead object, a count that
// would wrap) leaves a caller holding a pointer it must not use, and nothing
// between the fault and a handler could make that pointer safe again. So the
// process ends at once, with one line on standard error:
//
//   refcount::detail::Fatal::Fail(
//       "refcount: AddRef on an object whose last reference is gone\n");
//
// A fault that one class's objects alone can commit names the class, as the
// compiler spells it: `Fail("refcount: AddRef of a ", typeid(*comp), " on
// ...\n")`.
//
// Fatal, like every helper of the model, is the library's own and lives in
// refcount::detail, out of the way of a user's names.
//
// Ending must not wait for anyone. The line goes straight to the descriptor,
// never through stdio, whose lock another thread may hold while it is blocked
// on the same stream; it is written only if the descriptor can take it now,
// since a pipe that nobody reads would otherwise keep the faulty process, and
// every thread that can still reach its dying object, alive for ever. An
// alarm stands behind the write for the one case the check cannot see: a
// descriptor that takes the line and then blocks (another writer filling the
// pipe in between, a stalled file system). Its signal keeps its default
// action, which ends the process, so that it ends even a wait that only a
// fatal signal interrupts. The line may be lost; the end is not.

#ifndef REFCOUNT_COMPONENT_FATAL_HPP
#define REFCOUNT_COMPONENT_FATAL_HPP

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "component/Version.hpp"

namespace refcount::detail {

/// Ends the process after a fault of the counts.
struct Fatal {
  /// Writes `message`, one line, to standard error if it can take it now, and
  /// aborts; never blocks for longer than a second, after which the alarm
  /// ends the process.
  [[noreturn]] static void Fail(const char* message) noexcept {
    pollfd err{};
    err.fd = STDERR_FILENO;
    err.events = POLLOUT;
    if (::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
      EndInASecond();
      [[maybe_unused]] const ssize_t written =
          ::write(STDERR_FILENO, message, std::strlen(message));
    }
    std::abort();
  }

  /// As Fail, with the name of the class `type` between `before` and
  /// `after`: demangled where the C++ runtime can, without the marks of ABI
  /// tags (a tracking build's), and shortened where the line would be too
  /// long for `after` to end it. Demangling is the one step of an end that
  /// may allocate, which the alarm bounds as it bounds the write.
  [[noreturn]] static void Fail(const char* before, const std::type_info& type,
                                const char* after) noexcept {
    EndInASecond();
    int status = 0;
    char* const demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::array<char, 1024> line{};
    const std::size_t last = line.size() - 1;  // the terminating null's
    std::size_t length = 0;
    const auto append = [&line, &length](const char* part, std::size_t upTo) {
      const std::size_t taken = std::min(std::strlen(part), upTo - length);
      std::memcpy(line.data() + length, part, taken);
      length += taken;
    };
    append(before, last);
    const std::size_t nameEnd = last - std::min(std::strlen(after), last - length);
    for (const char* name = status == 0 ? demangled : type.name();
         *name != '\0' && length < nameEnd; ++name) {
      if (std::strncmp(name, "[abi:", 5) == 0 && std::strchr(name, ']') != nullptr) {
        name = std::strchr(name, ']');
      } else {
        line.at(length++) = *name;
      }
    }
    append(after, last);
    std::free(demangled);  // NOLINT(*-no-malloc): __cxa_demangle allocates with malloc
    Fail(line.data());
  }

 private:
  /// Arms an alarm that ends the process, and that this thread receives too.
  static void EndInASecond() noexcept {
    struct sigaction onAlarm {};
    onAlarm.sa_handler = SIG_DFL;
    sigemptyset(&onAlarm.sa_mask);
    ::sigaction(SIGALRM, &onAlarm, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    ::alarm(1);
  }
};

}  // namespace refcount::detail

#endif  // REFCOUNT_COMPONENT_FATAL_HPP
