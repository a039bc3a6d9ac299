// Tracking: who holds the reference that was never given up.
//
// Built only with REFCOUNT_TRACKING=ON, which every target that links
// refcount::component then carries, so that a whole program is tracked or
// none of it. The counts and handles of the component model call the hooks
// below (component/TrackingHooks.hpp); this library keeps, in a side table
// keyed by the object, every live component with the stack that created it,
// every CompPtr that holds it with the stack that took that handle's
// reference, and every raw AddRef and Release with its stack. It is a shared
// library, never unloaded once loaded, so that a process has one table
// however many of its libraries and plug-ins link the model, and whatever
// they unload. When the process ends normally, after the destructors of the
// static objects of the program and of every library, it reports each
// component still alive that no live stack holds (the frames of a program
// that called exit(), the stacks of its threads that still run); at any
// time, Report() reports every live one. A fork copies the table whole,
// with none of its locks held.
//
// The faults it catches when they happen, with the stack, then std::abort():
// a Release of a reference that nobody took (`handle->Release()`, before the
// object is freed under its handles); a component destroyed other than by
// its last Release (deleted directly); a component made other than by
// CreateComp (a local, a member, `new`), as it is constructed; and code
// built without REFCOUNT_TRACKING that makes, counts or destroys a component
// in a program built with it, at the first creation, change or destruction
// that mixes them: every tracked change checks that the count holds what the
// table recorded.
//
// Every hook is noexcept. Where the table cannot record what happens (out of
// memory), tracking switches itself off for the rest of the run, says so
// once on standard error, and the program goes on as it would untracked;
// the report then says there is none rather than list leaks that may not be.
//
// Environment, read once as the library is loaded, in tracking builds only;
// a value that cannot be read is refused there, with one line and status 1:
//   REFCOUNT_TRACK_OUTPUT    a file for the report, instead of standard error
//                            (a forked child's: the file's name, '.', its pid)
//   REFCOUNT_TRACK_EXITCODE  the exit status of a run that leaked, 0 to 255
//   REFCOUNT_TRACK_STACKS    0: counts and classes only, no stacks; 1: stacks
//   REFCOUNT_TRACK_CLASS     report only classes whose name contains this
//
// Stacks are captured as return addresses only, and symbolised (function,
// file:line, inlined frames) when a report is made: with libbacktrace where
// the build found it, and as module and offset, which addr2line reads, where
// there is no line.

#ifndef REFCOUNT_TRACKING_TRACKING_HPP
#define REFCOUNT_TRACKING_TRACKING_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

// The tracking library exports what is declared here and nothing else.
#pragma GCC visibility push(default)

namespace refcount::tracking {

/// What happens to a reference.
enum class Change { addRef, release };

/// Marks the handle on whose behalf the calling thread takes or gives up a
/// reference while it exists; a reference taken without one is raw.
class Holder {
 public:
  /// The handle at `handle`, which holds or is to hold `object`, the
  /// identity of what it points to: the component whose count the reference
  /// lands on, or an interface object of its own that forwards its count to
  /// it (a tear-off), which the table then learns.
  // The handle is named by its address and never read: a handle's copy
  // constructor passes its own, still empty, `this`, and g++ -O2 would take
  // a pointer to a const object for a read of it (-Wmaybe-uninitialized in
  // the caller's code). `access(none)` says there is none; clang has no such
  // analysis, nor the attribute.
#if defined(__has_attribute)
#if __has_attribute(access)
  __attribute__((access(none, 2)))
#endif
#endif
  Holder(const void* handle, const void* object) noexcept;
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  const void* previous_;
  const void* previousObject_;
  // A handle's change is the handle's, also inside a slot's operation: when
  // a slot gives up a component whose own Release gives up a handle it holds.
  const void* previousSlot_;
};

/// A tracked CreateComp's construction of a component, on this thread, while
/// it lives. The component's count claims it in its constructor and enters
/// the object into the table then, before the component's own constructor
/// runs: the references that constructor takes to its object are counted.
class Construction {
 public:
  /// CreateComp is about to construct a `type` of `size` bytes at `object`,
  /// or, where the class has an operator new of its own, wherever that puts
  /// it (null): the table knows such an object by its count's address until
  /// its constructor returns.
  Construction(const void* object, std::size_t size, const std::type_info& type) noexcept;
  ~Construction();
  Construction(const Construction&) = delete;
  Construction& operator=(const Construction&) = delete;

  /// The constructor returned the component whose complete object is
  /// `object`; `tracked` says whether its virtual AddRef and Release are a
  /// tracked count's. Ends the process unless a tracked count claimed the
  /// construction and `tracked` holds: either fails where code built without
  /// REFCOUNT_TRACKING supplied the copy of the component's constructor or
  /// virtual table that the linker kept.
  void Constructed(const void* object, bool tracked) noexcept;

 private:
  friend void Constructing(const void* count) noexcept;
  friend class Probe;

  const void* object_;
  std::size_t size_;
  const std::type_info* type_;
  const void* created_ = nullptr;  // the stack that created it
  const void* count_ = nullptr;    // the count that claimed it
  Construction* outer_;            // the construction this one is inside of
};

/// A tracked count's constructor, with the count's own address: claims the
/// construction that a tracked CreateComp began on this thread. Ends the
/// process if there is none: a component made as a local, a member or by
/// `new`, or made by a CreateComp built without REFCOUNT_TRACKING.
void Constructing(const void* count) noexcept;

/// While it lives, the tracked AddRef and Release on this thread record
/// nothing and answer it instead: how a tracked CreateComp learns whether
/// the virtual table that a new component's constructor stored is tracked.
/// It holds the table of the construction's component meanwhile, so that no
/// other thread sees the count that the probe's AddRef leaves until its
/// Release.
class Probe {
 public:
  explicit Probe(const Construction& construction) noexcept;
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  /// Whether a tracked AddRef or Release ran.
  [[nodiscard]] bool Answered() const noexcept { return answered_; }

 private:
  friend class Event;

  bool answered_ = false;
  Probe* previous_;
  void* locked_ = nullptr;
};

/// Marks the CompSlot on whose behalf the calling thread takes or gives up
/// references while it exists: the references a slot takes ahead for its
/// readers, and those a writer pays a reader, are the slot's, not raw.
class SlotHolder {
 public:
  explicit SlotHolder(const void* slot) noexcept;
  ~SlotHolder();
  SlotHolder(const SlotHolder&) = delete;
  SlotHolder& operator=(const SlotHolder&) = delete;

 private:
  const void* previous_;
};

/// How many references a count holds now, as the count itself reads them:
/// the number of them, however the count keeps it.
class References {
 public:
  /// Calls `read()`, which outlives this, to read them.
  template <typename Read>
  explicit References(const Read& read) noexcept
      : read_(&read), call_([](const void* reader) noexcept -> std::int32_t {
          return (*static_cast<const Read*>(reader))();
        }) {}

  std::int32_t operator()() const noexcept { return call_(read_); }

 private:
  const void* read_;
  std::int32_t (*call_)(const void*) noexcept;
};

/// One change of a count, recorded as one step with the change itself: it
/// holds the table from its construction, which checks the change, until the
/// count's operation is done, so that no other thread can see the count
/// changed but not recorded. A change that gave up the last reference lets
/// the table go before the destructors run: they may wait for other threads
/// that take and give up references of their own. The object leaves the
/// table in its count's destructor, before its memory can be reused.
class Event {
 public:
  /// `count` is the count's own address; `references` reads its references
  /// before the change: where they are not the table's, code built without
  /// REFCOUNT_TRACKING has changed the count, and the process ends.
  Event(const void* count, Change change, References references) noexcept;
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// The change gave up the last reference: the object is destroyed next.
  void Destroying() noexcept;

 private:
  const void* count_;
  const void* holder_;
  const void* object_;
  const void* slot_;
  void* locked_ = nullptr;
  // An interface object of the component's own that its handle counted
  // through, for the table to learn once it is let go.
  const void* learnt_ = nullptr;
};

/// Marks the scope of a handle's Retain: the Adopt in it takes over the
/// reference just taken, not the one the object was created with, which
/// stays unadopted.
class Retaining {
 public:
  Retaining() noexcept;
  ~Retaining();
  Retaining(const Retaining&) = delete;
  Retaining& operator=(const Retaining&) = delete;

 private:
  bool previous_;
};

/// Holds the table of the count at `count` while it lives, so that a weak
/// handle's Lock tries the count and records the reference it took as one
/// step, as an Event makes AddRef and Release; and, as a Retain's scope
/// does, marks the Adopt of the reference it took.
class Step {
 public:
  explicit Step(const void* count) noexcept;
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  /// The Lock took a strong reference; the table is let go.
  void Locked() noexcept;

 private:
  Retaining retaining_;
  const void* count_;
  const void* stack_ = nullptr;
  void* locked_ = nullptr;
};

/// A count's destructor, with its own address and how to read the references
/// it holds: ends the process unless the last Release of a component that
/// CreateComp made is why, or the component's constructor threw inside
/// CreateComp.
void Destroyed(const void* count, References references) noexcept;

/// A handle adopted the reference that `object`'s raw pointer stood for.
void Adopted(const void* object, const void* handle) noexcept;
/// A handle gave its reference back to the caller as a raw pointer.
void Detached(const void* object, const void* handle) noexcept;
/// A handle's reference moved to another handle.
void Moved(const void* object, const void* from, const void* to) noexcept;
/// Two handles exchanged what they hold (either may hold nothing).
void Swapped(const void* left, const void* leftHandle, const void* right,
             const void* rightHandle) noexcept;
/// The reference of the handle at `handle` went into the CompSlot at `slot`,
/// by a Store or an Exchange here.
void Stored(const void* object, const void* handle, const void* slot) noexcept;
/// One of the references the CompSlot at `slot` holds went to the handle at
/// `handle`: a Load's, or what an Exchange replaced.
void Taken(const void* object, const void* slot, const void* handle) noexcept;

/// Whether the changes from now on capture their stacks; the run starts as
/// REFCOUNT_TRACK_STACKS says. A report shows the stacks that were captured.
void CaptureStacks(bool capture) noexcept;

/// What a report says of one live component, as facts.
struct Holding {
  std::string function;  // the first function outside the component model
  std::string inside;    // "Node #2" for a handle inside another live component
  bool bySlot = false;   // a CompSlot holds it, stored by `function`
  int references = 1;    // a slot's: the stored one, and those taken ahead for its readers
};
struct Unbalanced {
  std::string function;  // a function whose own raw AddRefs and Releases do not balance
  int net = 0;
};
struct LiveComponent {
  const std::type_info* type = nullptr;  // while the library that defines the class is loaded
  std::string className;
  unsigned long serial = 0;
  std::int32_t count = 0;
  std::string creator;        // the first function outside the component model
  bool creationHeld = false;  // its creation reference was never adopted nor released
  std::vector<Holding> handles;
  std::vector<Unbalanced> unbalanced;
};

/// The components alive now, in the order they were created.
std::vector<LiveComponent> Snapshot();

/// Writes the report of the components alive now to `out`; returns how many
/// it reported.
std::size_t Report(std::FILE* out);

}  // namespace refcount::tracking

#pragma GCC visibility pop

#endif  // REFCOUNT_TRACKING_TRACKING_HPP
