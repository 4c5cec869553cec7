/*
 * Copies a text into a block with zeroed room behind it, asking for huge pages before the first
 * byte is written when the block is large.
 */
#include "json/buffer.hpp"

#include "util/fs.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvo::json {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The next multiple at or above v: 5000 with 4096 gives 8192, and 8192 stays as it is.
std::uintptr_t roundUp(std::uintptr_t v, std::size_t to) { return (v + to - 1) / to * to; }

}  // namespace

void AdviseHugePages(const void* data, std::size_t size) {
  if (data == nullptr || size < kHugePageThreshold) return;
  const std::size_t page = fs::PageSize();
  // madvise wants whole pages: the part of the buffer that covers them.
  const auto begin = roundUp(reinterpret_cast<std::uintptr_t>(data), page);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  // The start was rounded up and the end down, so no whole page may be left between them.
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

PaddedBuffer::PaddedBuffer(std::string_view text) : size_(text.size()) {
  std::size_t bytes = text.size() + kPadding;
  if (bytes >= kHugePageThreshold) {
    // Aligned to the huge-page size, so every page of it can be a huge one.
    bytes = roundUp(bytes, kHugePage);
    data_ = static_cast<char*>(std::aligned_alloc(kHugePage, bytes));
    AdviseHugePages(data_, bytes);
  } else {
    data_ = static_cast<char*>(std::malloc(bytes));
  }
  // A failed allocation does not throw: it leaves an empty view with a null pointer.
  if (data_ == nullptr) {
    size_ = 0;
    return;
  }
  std::memcpy(data_, text.data(), text.size());
  std::memset(data_ + text.size(), 0, kPadding);
}

PaddedBuffer::PaddedBuffer(PaddedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PaddedBuffer& PaddedBuffer::operator=(PaddedBuffer&& other) noexcept {
  if (this != &other) {
    // The old block goes first; without the self-check this would free the very block being moved.
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PaddedBuffer::~PaddedBuffer() { std::free(data_); }

}  // namespace orvo::json
