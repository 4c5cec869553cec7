#include "json/stream.hpp"

#include <simdjson.h>

#include <cstring>
#include <new>
#include <utility>
#include <string>

#include "util/utf8.hpp"

namespace orvo::json {

namespace od = simdjson::ondemand;

static_assert(sizeof(od::value) <= 32, "an on-demand value must fit StreamValue's storage");
static_assert(alignof(od::value) <= 8, "an on-demand value must fit StreamValue's alignment");
static_assert(std::is_trivially_copyable_v<od::value>, "StreamValue copies values bytewise");

struct StreamAccess {
  static od::value& Get(StreamValue& v) { return *std::launder(reinterpret_cast<od::value*>(v.storage_)); }
  static StreamValue Make(od::value value) {
    StreamValue v;
    std::memcpy(v.storage_, &value, sizeof value);
    return v;
  }
};

namespace {

Error StreamError(simdjson::error_code err) {
  return Error(std::string("invalid JSON: ") + simdjson::error_message(err), ErrorKind::Parse);
}

}  // namespace

Result<Type> StreamValue::type() {
  od::json_type t;
  if (auto err = StreamAccess::Get(*this).type().get(t)) return Fail(StreamError(err));
  switch (t) {
    case od::json_type::array: return Type::Array;
    case od::json_type::object: return Type::Object;
    case od::json_type::number: return Type::Double;
    case od::json_type::string: return Type::String;
    case od::json_type::boolean: return Type::Bool;
    case od::json_type::null: return Type::Null;
  }
  return Type::Null;
}

Result<std::string_view> StreamValue::String() {
  std::string_view s;
  if (auto err = StreamAccess::Get(*this).get_string().get(s)) return Fail(StreamError(err));
  return s;
}

Status StreamValue::Members(
    const std::function<Status(std::string_view key, StreamValue& value)>& fn) {
  od::object obj;
  if (auto err = StreamAccess::Get(*this).get_object().get(obj)) return Fail(StreamError(err));
  for (auto field_result : obj) {
    od::field field;
    if (auto err = std::move(field_result).get(field)) return Fail(StreamError(err));
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return Fail(StreamError(err));
    StreamValue v = StreamAccess::Make(field.value());
    if (auto s = fn(key, v); !s) return s;
  }
  return {};
}

Status StreamValue::Elements(const std::function<Status(StreamValue& value)>& fn) {
  od::array arr;
  if (auto err = StreamAccess::Get(*this).get_array().get(arr)) return Fail(StreamError(err));
  for (auto item_result : arr) {
    od::value item;
    if (auto err = std::move(item_result).get(item)) return Fail(StreamError(err));
    StreamValue v = StreamAccess::Make(item);
    if (auto s = fn(v); !s) return s;
  }
  return {};
}

Result<std::string_view> StreamValue::RawObject() {
  od::object obj;
  if (auto err = StreamAccess::Get(*this).get_object().get(obj)) return Fail(StreamError(err));
  std::string_view raw;
  if (auto err = obj.raw_json().get(raw)) return Fail(StreamError(err));
  return raw;
}

namespace {

Status Run(od::parser& parser, simdjson::padded_string_view text,
           const std::function<Status(StreamValue& root)>& fn, simdjson::error_code& doc_error) {
  od::document doc;
  if (auto err = parser.iterate(text).get(doc)) {
    doc_error = err;
    return Fail(StreamError(err));
  }
  od::value root;
  if (auto err = doc.get_value().get(root)) {
    doc_error = err;
    return Fail(StreamError(err));
  }
  StreamValue v = StreamAccess::Make(root);
  return fn(v);
}

}  // namespace

Status StreamParse(std::string_view text, std::size_t readable,
                   const std::function<Status(StreamValue& root)>& fn) {
  static thread_local od::parser parser;
  simdjson::error_code doc_error = simdjson::SUCCESS;
  if (readable >= text.size() + simdjson::SIMDJSON_PADDING) {
    auto s = Run(parser, simdjson::padded_string_view(text.data(), text.size(), readable), fn,
                 doc_error);
    if (s || doc_error != simdjson::UTF8_ERROR) return s;
  } else {
    simdjson::padded_string padded(text);
    auto s = Run(parser, padded, fn, doc_error);
    if (s || doc_error != simdjson::UTF8_ERROR) return s;
  }
  // Invalid UTF-8 is read as U+FFFD, as everywhere else.
  simdjson::padded_string fixed(utf8::Valid(text));
  return Run(parser, fixed, fn, doc_error);
}

}  // namespace orvo::json
