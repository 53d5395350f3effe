// Stackful fibers on boost.context's fcontext primitives.
//
// Every task of the runtime is one Fiber; the OS thread's own stack is the
// "main" fiber, which is never created or destroyed here. All fibers live on
// the one OS thread that runs the event loop, so no switch needs a lock.
#pragma once

#include <cstddef>

namespace platform {

class Fiber {
 public:
  using Entry = void (*)(void* argument);

  // Default stack size of a task: room for more than 10,000 levels of a
  // recursive QN function (2,000 in the sanitizer build, whose frames are
  // several times larger). The stack is only reserved: a task pays for
  // the pages it touches, and a cached stack gives back the pages of a
  // deep recursion when its task ends.
#if defined(KELDAR_SANITIZE)
  // (The leak checker scans every live task's whole stack at exit, so the
  // sanitizer build reserves no more than it needs.)
  static constexpr std::size_t kDefaultStackSize = 16 * 1024 * 1024;
#else
  static constexpr std::size_t kDefaultStackSize = 32 * 1024 * 1024;
#endif

  // A new fiber that starts in entry(argument) on its first switch-in. The
  // entry must never return: a finished fiber leaves through exit_to().
  Fiber(Entry entry, void* argument, std::size_t stack_size = 0);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // The fiber standing for the OS thread's original stack.
  static Fiber& main_fiber();
  // The fiber that is running now.
  static Fiber& current();

  // Suspends the running fiber and resumes `target`. Returns when some fiber
  // switches back to the caller.
  static void switch_to(Fiber& target);
  // Leaves the running fiber for good and resumes `target`; the caller's
  // stack may be released by whoever runs next.
  [[noreturn]] static void exit_to(Fiber& target);

  // A label shown when the fiber's stack overflows (not owned).
  void set_label(const char* label) { label_ = label; }
  const char* label() const { return label_; }

  // True when `address` lies in this fiber's guard page.
  bool in_guard_page(const void* address) const;

  std::size_t stack_size() const { return stack_size_; }

  // The lowest address the running fiber's stack may grow down to (just
  // above its guard page). For the main fiber it is the OS thread's stack
  // as the thread library reports it, found once; null when that is
  // unknown. Deeply recursive code compares its frame address with this
  // to stop before it overflows.
  static const char* current_stack_low();


 private:
  struct MainTag {};
  explicit Fiber(MainTag);
  static void trampoline_entry(void* transfer);
  void resume_from(void* transfer_context, Fiber* from);

  void* context_ = nullptr;        // fcontext_t of a suspended fiber
  char* mapping_ = nullptr;        // guard page + stack, or null for main
  std::size_t mapping_size_ = 0;
  std::size_t stack_size_ = 0;
  Entry entry_ = nullptr;
  void* argument_ = nullptr;
  const char* label_ = "";
  const char* stack_low_ = nullptr;  // see current_stack_low()
  // Sanitizer bookkeeping: where this fiber's stack is, and the fake stack
  // saved while it is switched out.
  const void* asan_bottom_ = nullptr;
  std::size_t asan_size_ = 0;
  void* asan_fake_stack_ = nullptr;

  friend struct FiberSwitch;
};

// Installs a SIGSEGV handler on an alternate stack that reports a task's
// stack overflow by name instead of dying silently. Idempotent.
void install_stack_overflow_reporter();

}  // namespace platform
