#include "platform/fiber.h"

#include <boost/context/detail/fcontext.hpp>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KELDAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDAR_ASAN 1
#endif
#endif

#ifdef KELDAR_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace ctx = boost::context::detail;

namespace platform {
namespace {

Fiber* g_current = nullptr;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Stacks of finished fibers, kept mapped (guard page included) so that the
// next fiber of the same size needs no system call.
struct CachedStack {
  char* mapping;
  std::size_t size;
};
constexpr std::size_t kMaxCachedStacks = 512;

std::vector<CachedStack>& stack_cache() {
  static std::vector<CachedStack> cache;
  return cache;
}

void unpoison_stack(char* mapping, std::size_t size) {
#ifdef KELDAR_ASAN
  // A fiber that never returned leaves redzones poisoned on its stack.
  ASAN_UNPOISON_MEMORY_REGION(mapping + page_size(), size - page_size());
#else
  (void)mapping;
  (void)size;
#endif
}

// The leak checker does not know fiber stacks: what a suspended task still
// points to from its stack is reachable, not leaked.
void register_stack_roots(char* mapping, std::size_t size) {
#ifdef KELDAR_ASAN
  __lsan_register_root_region(mapping + page_size(), size - page_size());
#else
  (void)mapping;
  (void)size;
#endif
}

void unregister_stack_roots(char* mapping, std::size_t size) {
#ifdef KELDAR_ASAN
  __lsan_unregister_root_region(mapping + page_size(), size - page_size());
#else
  (void)mapping;
  (void)size;
#endif
}

char* map_stack(std::size_t mapping_size) {
  auto& cache = stack_cache();
  for (std::size_t i = cache.size(); i-- > 0;) {
    if (cache[i].size == mapping_size) {
      char* mapping = cache[i].mapping;
      cache[i] = cache.back();
      cache.pop_back();
      register_stack_roots(mapping, mapping_size);
      return mapping;
    }
  }
  void* p = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("fiber stack mmap");
    std::abort();
  }
  // The lowest page stays inaccessible: a task that runs off its stack
  // faults there instead of overwriting its neighbour.
  if (mprotect(p, page_size(), PROT_NONE) != 0) {
    std::perror("fiber guard page");
    std::abort();
  }
  register_stack_roots(static_cast<char*>(p), mapping_size);
  return static_cast<char*>(p);
}

// The lowest address of the OS thread's own stack, or null when the thread
// library cannot tell.
const char* thread_stack_low() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const char* result = nullptr;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    pthread_attr_getguardsize(&attributes, &guard);
    result = static_cast<const char*>(low) + guard;
  }
  pthread_attr_destroy(&attributes);
  return result;
}

// Stack kept committed in a cached stack: what most tasks use.
constexpr std::size_t kKeptStackTop = 256 * 1024;

// A stack goes back to the cache without the pages a deep recursion
// touched below its top, so that a large reserved stack costs memory only
// while a task needs it.
void release_deep_pages(char* mapping, std::size_t mapping_size) {
  std::size_t usable = mapping_size - page_size();
  if (usable <= kKeptStackTop) return;
  madvise(mapping + page_size(), usable - kKeptStackTop, MADV_DONTNEED);
}

void unmap_stack(char* mapping, std::size_t mapping_size) {
  unregister_stack_roots(mapping, mapping_size);
  unpoison_stack(mapping, mapping_size);
  auto& cache = stack_cache();
  if (cache.size() < kMaxCachedStacks) {
    release_deep_pages(mapping, mapping_size);
    cache.push_back({mapping, mapping_size});
    return;
  }
  munmap(mapping, mapping_size);
}

}  // namespace

namespace {

// jump_fcontext is entered by a call but leaves for the other fiber by an
// indirect jump, not a return: every switch left one return address too
// many on the processor's return predictor, and each return up the resumed
// task's call chain (through the scheduler to the task's own code) was
// then mispredicted, a third of a task switch's cost. Entered by a jump
// with the return address pushed by hand, it leaves the predictor as it
// was, and the resumed fiber's returns match the calls that led to its
// own switch.
inline ctx::transfer_t jump_without_call(ctx::fcontext_t to, void* data) {
#if defined(__x86_64__) && defined(__GNUC__)
  register void* rdi asm("rdi") = to;
  register void* rsi asm("rsi") = data;
  void* fctx;
  void* vp;
  asm volatile(
      // Step over the red zone: the compiler may keep values below the
      // stack pointer here.
      "sub $128, %%rsp\n\t"
      "lea 1f(%%rip), %%rax\n\t"
      "push %%rax\n\t"
      "jmp jump_fcontext@PLT\n"
      "1:\n\t"
      "add $128, %%rsp\n\t"
      : "=a"(fctx), "=d"(vp), "+D"(rdi), "+S"(rsi)
      :
      // The other fibers ran meanwhile: every register the calling
      // convention does not preserve is gone (jump_fcontext itself
      // restores the preserved ones).
      : "rcx", "r8", "r9", "r10", "r11", "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
        "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "st",
        "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  return ctx::transfer_t{fctx, vp};
#else
  return ctx::jump_fcontext(to, data);
#endif
}

}  // namespace

struct FiberSwitch {
  // Runs on the resumed side of every switch: stores the context of the
  // fiber we came from and completes the sanitizer's switch protocol.
  static void finish(Fiber* self, ctx::transfer_t t) {
    auto* previous = static_cast<Fiber*>(t.data);
    previous->context_ = t.fctx;
#ifdef KELDAR_ASAN
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(self->asan_fake_stack_, &bottom, &size);
    if (previous->asan_bottom_ == nullptr) {
      previous->asan_bottom_ = bottom;
      previous->asan_size_ = size;
    }
#else
    (void)self;
#endif
  }

  static void jump(Fiber* from, Fiber& to, bool exiting) {
#ifdef KELDAR_ASAN
    __sanitizer_start_switch_fiber(exiting ? nullptr : &from->asan_fake_stack_, to.asan_bottom_,
                                   to.asan_size_);
#else
    (void)exiting;
#endif
    g_current = &to;
    ctx::transfer_t t = jump_without_call(to.context_, from);
    finish(from, t);
  }

  static void trampoline(ctx::transfer_t t) {
    Fiber* self = g_current;
    finish(self, t);
    self->entry_(self->argument_);
    std::fputs("fiber entry returned instead of leaving through exit_to\n", stderr);
    std::abort();
  }
};

Fiber::Fiber(MainTag) {
  label_ = "main";
  stack_low_ = thread_stack_low();
}

Fiber::Fiber(Entry entry, void* argument, std::size_t stack_size)
    : entry_(entry), argument_(argument) {
  if (stack_size == 0) stack_size = kDefaultStackSize;
  stack_size_ = round_up(stack_size, page_size());
  mapping_size_ = stack_size_ + page_size();
  mapping_ = map_stack(mapping_size_);
  char* top = mapping_ + mapping_size_;
  context_ = ctx::make_fcontext(top, stack_size_, &FiberSwitch::trampoline);
  asan_bottom_ = mapping_ + page_size();
  asan_size_ = stack_size_;
  stack_low_ = mapping_ + page_size();
}

Fiber::~Fiber() {
  if (mapping_ != nullptr) unmap_stack(mapping_, mapping_size_);
}

Fiber& Fiber::main_fiber() {
  static Fiber main_fiber{MainTag{}};
  return main_fiber;
}

Fiber& Fiber::current() {
  if (g_current == nullptr) g_current = &main_fiber();
  return *g_current;
}

const char* Fiber::current_stack_low() { return current().stack_low_; }

void Fiber::switch_to(Fiber& target) {
  Fiber& from = current();
  if (&from == &target) return;
  FiberSwitch::jump(&from, target, false);
}

void Fiber::exit_to(Fiber& target) {
  Fiber& from = current();
  FiberSwitch::jump(&from, target, true);
  std::fputs("a finished fiber was resumed\n", stderr);
  std::abort();
}

bool Fiber::in_guard_page(const void* address) const {
  if (mapping_ == nullptr) return false;
  auto* a = static_cast<const char*>(address);
  return a >= mapping_ && a < mapping_ + page_size();
}

#ifndef KELDAR_ASAN
namespace {

void write_text(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void on_segv(int signal_number, siginfo_t* info, void*) {
  Fiber* running = g_current;
  if (running != nullptr && running->in_guard_page(info->si_addr)) {
    write_text("\n**** STACK OVERFLOW ****\ntask: ");
    write_text(running->label() ? running->label() : "?");
    write_text("\n");
  }
  // Let the fault happen again with the default action, so the process
  // still ends with SIGSEGV (and a core where enabled).
  signal(signal_number, SIG_DFL);
}

}  // namespace
#endif

void install_stack_overflow_reporter() {
#ifndef KELDAR_ASAN
  // The sanitizer build has its own SIGSEGV reporter, which names the
  // faulting stack; ours would hide it.
  static bool installed = false;
  if (installed) return;
  installed = true;
  static char alternate_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alternate_stack;
  ss.ss_size = sizeof alternate_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &on_segv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
#endif
}

}  // namespace platform
