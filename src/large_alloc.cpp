// Large allocations on transparent huge pages.
//
// orvo reads and writes catalogs of a hundred megabytes and more. Touching
// that much fresh memory in 4 KiB pages costs one page fault per page, which
// on virtual machines dominates the whole run. Allocations of 4 MiB and more
// are therefore mapped directly, aligned to 2 MiB and marked for huge pages;
// everything smaller goes to malloc as usual.
//
// This file is linked into the program only (not into the test library), and
// not under the sanitizers, which bring allocators of their own.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLarge = std::size_t{4} << 20;
constexpr std::size_t kHuge = std::size_t{2} << 20;
// The block's header sits at the start of its 2 MiB-aligned mapping; the
// caller's pointer follows it, so a large pointer is always 64 bytes past a
// 2 MiB boundary.
constexpr std::size_t kHeader = 64;
constexpr std::uint64_t kMagic = 0x6f72766f2d6c6172ULL;

struct Header {
  std::size_t mapped;
  std::uint64_t magic;
};

std::uintptr_t RoundUp(std::uintptr_t v, std::size_t to) { return (v + to - 1) & ~(to - 1); }

void* AllocateLarge(std::size_t n) {
  const std::size_t total = RoundUp(n + kHeader, kHuge);
  void* raw = ::mmap(nullptr, total + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = RoundUp(begin, kHuge);
  if (start > begin) ::munmap(raw, start - begin);
  const std::uintptr_t end = begin + total + kHuge;
  if (end > start + total) ::munmap(reinterpret_cast<void*>(start + total), end - (start + total));
  ::madvise(reinterpret_cast<void*>(start), total, MADV_HUGEPAGE);
  auto* h = reinterpret_cast<Header*>(start);
  h->mapped = total;
  h->magic = kMagic;
  return reinterpret_cast<void*>(start + kHeader);
}

// A pointer 64 bytes past a 2 MiB boundary may still come from malloc: the
// header's magic tells. Both lie in the same (mapped) page, so the read is safe.
Header* LargeHeader(void* p) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  if (p == nullptr || (addr & (kHuge - 1)) != kHeader) return nullptr;
  auto* h = reinterpret_cast<Header*>(addr - kHeader);
  return h->magic == kMagic ? h : nullptr;
}

void* Allocate(std::size_t n) {
  if (n >= kLarge) return AllocateLarge(n);
  return std::malloc(n == 0 ? 1 : n);
}

void Release(void* p) noexcept {
  if (Header* h = LargeHeader(p)) {
    h->magic = 0;
    ::munmap(h, h->mapped);
    return;
  }
  std::free(p);
}

void* AllocateOrThrow(std::size_t n) {
  for (;;) {
    if (void* p = Allocate(n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

#endif
