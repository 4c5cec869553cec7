#pragma once
// Buffers for large JSON texts.
//
// The fast parser reads a little past the end of the text it is given, so
// text is parsed in place only when readable bytes follow it; any other text
// is first copied into a PaddedBuffer, which always keeps that room. Fresh
// memory of many megabytes costs one page fault per four-kilobyte page, which
// on virtual machines costs more than the parse itself, so large buffers ask
// the kernel for huge pages where they are allocated.

#include <cstddef>
#include <string_view>

namespace orvo::json {

// Bytes the parser may read past the end of a text.
inline constexpr std::size_t kPadding = 64;

// Buffers of at least this size are placed on transparent huge pages.
inline constexpr std::size_t kHugePageThreshold = std::size_t{4} << 20;

// Asks the kernel to back [data, data + size) with transparent huge pages.
// Call it after allocating a large buffer and before writing to it: pages
// already touched stay small. Small buffers and failures are ignored.
void AdviseHugePages(const void* data, std::size_t size);

// A copy of a text followed by kPadding readable zero bytes.
class PaddedBuffer {
 public:
  PaddedBuffer() = default;
  explicit PaddedBuffer(std::string_view text);
  PaddedBuffer(PaddedBuffer&& other) noexcept;
  PaddedBuffer& operator=(PaddedBuffer&& other) noexcept;
  PaddedBuffer(const PaddedBuffer&) = delete;
  PaddedBuffer& operator=(const PaddedBuffer&) = delete;
  ~PaddedBuffer();

  std::string_view View() const { return {data_, size_}; }
  // Bytes readable from View().data(): the text and the padding.
  std::size_t Readable() const { return size_ + kPadding; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orvo::json
