#pragma once
// Forward-only reading of large documents: every value is visited at most
// once, in document order, without building a tree. Values a visitor does not
// ask for are skipped. For catalogs of a hundred thousand resources this is
// several times faster than a Document, and needs a fraction of the memory.

#include <functional>
#include <string_view>

#include "errors/errors.hpp"
#include "json/json.hpp"

namespace orvo::json {

class StreamValue {
 public:
  // The value's type (numbers read as Double).
  Result<Type> type();
  // An unescaped string; the view lives until the stream ends.
  Result<std::string_view> String();
  // Visits an object's members in order; stops at the first error.
  Status Members(const std::function<Status(std::string_view key, StreamValue& value)>& fn);
  // Visits an array's elements in order; stops at the first error.
  Status Elements(const std::function<Status(StreamValue& value)>& fn);
  // An object's text as it stands in the document (the object is consumed).
  Result<std::string_view> RawObject();

 private:
  friend struct StreamAccess;
  StreamValue() = default;
  alignas(8) unsigned char storage_[32]{};
};

// Reads text, handing its root value to fn. As Document::Parse, text followed
// by `readable` readable bytes (64 or more past its end) is read in place;
// invalid UTF-8 is read as U+FFFD.
Status StreamParse(std::string_view text, std::size_t readable,
                   const std::function<Status(StreamValue& root)>& fn);

}  // namespace orvo::json
