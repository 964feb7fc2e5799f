/*
 * Keeps a fixed table of the address ranges of live mappings, and a SIGBUS handler that looks
 * faults up in it. `map` installs the handler once, maps the file and claims a slot; a fault
 * inside a slot's range gets zero pages and sets the slot's mark, which `truncated` reads. The
 * handler can interrupt a thread at any point, so the table is made of atomics. `release` clears
 * the slot for a later mapping.
 */
#include "platform/guarded_map.hpp"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vyx::platform {
namespace {

// Registered mappings, read by the signal handler without locks.
constexpr int kSlots = 256;
// `used` claims the slot, and the bounds are set afterwards. While `end` is 0 the range is empty,
// so the handler passes over a slot that is claimed but not yet filled.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> truncated{false};
  std::atomic<bool> used{false};
};
Slot g_slots[kSlots];
struct sigaction g_previous;
std::once_flag g_installed;

void chain(int sig, siginfo_t* info, void* ctx) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(sig, info, ctx);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // Default action: restore it and let the fault happen again.
  signal(sig, SIG_DFL);
}

void on_sigbus(int sig, siginfo_t* info, void* ctx) {
  auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (auto& s : g_slots) {
    if (!s.used.load(std::memory_order_acquire)) continue;
    std::uintptr_t b = s.begin.load(std::memory_order_acquire), e = s.end.load(std::memory_order_acquire);
    if (addr < b || addr >= e) continue;
    std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Round the fault down to its page: with 4096-byte pages, 0x7012 becomes 0x7000. Pages before
    // it keep the file's data.
    std::uintptr_t from = addr & ~(page - 1);
    // Zero pages over the rest of the mapping; the faulting read is retried and reads 0.
    void* r = mmap(reinterpret_cast<void*>(from), e - from, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (r == MAP_FAILED) break;
    s.truncated.store(true, std::memory_order_release);
    return;
  }
  chain(sig, info, ctx);
}

void install() {
  struct sigaction sa {};
  sa.sa_sigaction = on_sigbus;
  // SA_SIGINFO brings the fault address. SA_NODEFER leaves SIGBUS unblocked during the handler, so
  // a fault inside a chained handler is delivered too.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, &g_previous);
}

}  // namespace

SysResult<GuardedMapping> GuardedMapping::map(int fd, std::size_t size) {
  std::call_once(g_installed, install);
  GuardedMapping m;
  // mmap rejects a length of 0, so an empty file gives a mapping with no address and no slot.
  if (size == 0) return m;
  void* addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (addr == MAP_FAILED) return std::unexpected(last_sys_error());
  std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t b = reinterpret_cast<std::uintptr_t>(addr);
  // Rounded up to a whole page: 5000 bytes with 4096-byte pages give a range of 8192.
  std::uintptr_t e = (b + size + page - 1) & ~(page - 1);
  for (int i = 0; i < kSlots; ++i) {
    // The exchange lets just one of several racing threads take a free slot.
    bool expected = false;
    if (!g_slots[i].used.load() &&
        g_slots[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      g_slots[i].truncated.store(false);
      g_slots[i].begin.store(b, std::memory_order_release);
      g_slots[i].end.store(e, std::memory_order_release);
      m.slot_ = i;
      break;
    }
  }
  if (m.slot_ < 0) {
    // Every slot in use: no guard, so do not map.
    munmap(addr, size);
    return sys_fail(EMFILE);
  }
  m.addr_ = addr;
  m.size_ = size;
  return m;
}

bool GuardedMapping::truncated() const {
  return slot_ >= 0 && g_slots[slot_].truncated.load(std::memory_order_acquire);
}

void GuardedMapping::release() {
  if (addr_) munmap(addr_, size_);
  if (slot_ >= 0) {
    g_slots[slot_].begin.store(0);
    g_slots[slot_].end.store(0);
    g_slots[slot_].used.store(false, std::memory_order_release);
  }
  addr_ = nullptr;
  size_ = 0;
  slot_ = -1;
}

GuardedMapping::~GuardedMapping() { release(); }

GuardedMapping::GuardedMapping(GuardedMapping&& o) noexcept
    : addr_(std::exchange(o.addr_, nullptr)), size_(std::exchange(o.size_, 0)), slot_(std::exchange(o.slot_, -1)) {}

GuardedMapping& GuardedMapping::operator=(GuardedMapping&& o) noexcept {
  if (this != &o) {
    release();
    addr_ = std::exchange(o.addr_, nullptr);
    size_ = std::exchange(o.size_, 0);
    slot_ = std::exchange(o.slot_, -1);
  }
  return *this;
}

// A failed stat counts as a change.
bool file_changed_since(int fd, const FileStat& before) {
  auto now = stat_fd(fd);
  return !now || now->size != before.size || now->modified != before.modified;
}

}  // namespace vyx::platform
