#pragma once
// Forward-only reading of large documents: every value is visited at most
// once, in document order, without building a tree. For catalogs of a hundred
// thousand resources this is several times faster than a Document, and needs
// a fraction of the memory.
//
// Reading is strict: a document is accepted only when all of it is valid
// JSON (structure, literals, numbers, strings and their escapes, UTF-8, and
// nothing but white space after the root value). A visitor must therefore
// read every value it is handed, with one of the calls below (the parser
// skips a value left unread without checking it, or what follows it); Skip()
// checks and drops a value nobody needs.

#include <cstddef>
#include <functional>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::json {

// Containers nested deeper than this are refused wherever they appear (the
// root value is at depth 1).
inline constexpr int kMaxStreamDepth = 1000;

class StreamValue {
 public:
  // The value's type (numbers read as Double); does not consume the value.
  Result<Type> type();
  // An unescaped string; the view lives until the stream ends.
  Result<std::string_view> String();
  // Reads the literal null.
  Status Null();
  // Visits an object's members in order; stops at the first error.
  Status Members(const std::function<Status(std::string_view key, StreamValue& value)>& fn);
  // Visits an array's elements in order; stops at the first error. When
  // given, count learns the number of elements before the first is visited
  // (at the price of one more pass over the array's structure).
  Status Elements(const std::function<Status(StreamValue& value)>& fn,
                  const std::function<void(std::size_t)>& count = nullptr);
  // An object's text exactly as it stands in the document, after every value
  // in it has been checked. Containers nested deeper than max_depth levels
  // are refused; the object itself is level 1, so max_depth 1 allows only
  // scalar members.
  Result<std::string_view> RawObject(int max_depth);
  // Checks a value of any type, and drops it.
  Status Skip();
  // Once the value has been read: where the token after it starts, in bytes
  // from the start of the text (the text's size when none follows).
  std::size_t NextOffset();

 private:
  friend struct StreamAccess;
  StreamValue() = default;
  alignas(8) unsigned char storage_[32]{};
  const char* begin_ = nullptr;  // start of the document's text
  const char* end_ = nullptr;    // end of the document's text
};

// Reads text, handing its root value to fn; fn's failure, or any invalid
// JSON in the text, is the result. Text followed by `readable` readable bytes
// (at least kPadding past its end, see json/buffer.hpp) is read in place;
// other text is read from a padded copy.
Status StreamParse(std::string_view text, std::size_t readable,
                   const std::function<Status(StreamValue& root)>& fn);

// Gives back the memory this thread's parser holds for the largest text it
// read (about five bytes for each byte of it), for a caller done with large
// texts; the next parse allocates afresh.
void ReleaseStreamBuffers();

}  // namespace orvo::json
