#include "json/stream.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "json/buffer.hpp"
#include "json/parse_error.hpp"

namespace orvo::json {

namespace od = simdjson::ondemand;

static_assert(sizeof(od::value) <= 32, "an on-demand value must fit StreamValue's storage");
static_assert(alignof(od::value) <= 8, "an on-demand value must fit StreamValue's alignment");
static_assert(std::is_trivially_copyable_v<od::value>, "StreamValue copies values bytewise");
static_assert(kPadding >= simdjson::SIMDJSON_PADDING, "padded buffers must satisfy the parser");

struct StreamAccess {
  static od::value& Get(StreamValue& v) { return *std::launder(reinterpret_cast<od::value*>(v.storage_)); }
  static StreamValue Make(od::value value, const StreamValue& of) { return Make(value, of.begin_, of.end_); }
  static StreamValue Make(od::value value, const char* begin, const char* end) {
    StreamValue v;
    std::memcpy(v.storage_, &value, sizeof value);
    v.begin_ = begin;
    v.end_ = end;
    return v;
  }
};

namespace {

Error StreamError(simdjson::error_code err) { return ParseError(err, {}); }

Error DepthError(int max_depth) {
  return Error(fmt::format("nested deeper than {} levels", max_depth), ErrorKind::Parse);
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The characters of a string token, without its quotes, when it holds no
// escape: stage one of the parser has already checked that the string is
// closed and holds only valid UTF-8 and no control characters, so such a
// string needs no further work. nullopt when it holds an escape.
std::optional<std::string_view> PlainString(std::string_view token) {
  while (!token.empty() && IsSpace(token.back())) token.remove_suffix(1);
  if (token.size() < 2) return std::nullopt;
  std::string_view inner = token.substr(1, token.size() - 2);
  if (std::memchr(inner.data(), '\\', inner.size()) != nullptr) return std::nullopt;
  return inner;
}

// Reads a string value: its raw characters when it holds no escape, else
// the unescaped (and so checked) text. Either way the value is consumed, so
// that the parser checks what follows it (a value left unread is skipped
// without any check).
simdjson::error_code ReadString(od::value& v, std::string_view& out) {
  if (std::string_view token = v.raw_json_token(); token.starts_with('"')) {
    if (auto plain = PlainString(token)) {
      od::raw_json_string raw;
      if (auto err = v.get_raw_json_string().get(raw)) return err;
      out = *plain;
      return simdjson::SUCCESS;
    }
  }
  return v.get_string().get(out);
}

// The key of a field: its raw characters when they hold no escape, else the
// unescaped (and so checked) text. `end` is the end of the document, which
// the key's closing quote precedes (stage one checked that it is there).
simdjson::error_code FieldKey(od::field& field, const char* end, std::string_view& key) {
  const char* start = field.key().raw();
  // The closing quote usually sits right before the colon before the value.
  const char* quote = field.value().raw_json_token().data() - 2;
  if (quote < start || quote[0] != '"' || quote[1] != ':') {
    quote = static_cast<const char*>(std::memchr(start, '"', static_cast<std::size_t>(end - start)));
  }
  if (quote != nullptr) {
    const auto length = static_cast<std::size_t>(quote - start);
    if (std::memchr(start, '\\', length) == nullptr) {
      key = std::string_view(start, length);
      return simdjson::SUCCESS;
    }
  }
  return field.unescaped_key().get(key);
}

// Reads and checks one value of any type. A container takes one of
// `levels` (the levels still allowed); when none is left, the value is
// refused as nested deeper than `limit`.
Status CheckValue(od::value& v, int levels, int limit, const char* end);

Status CheckContainer(od::value& v, od::json_type type, int levels, int limit, const char* end) {
  if (levels <= 0) return Fail(DepthError(limit));
  if (type == od::json_type::object) {
    od::object obj;
    if (auto err = v.get_object().get(obj)) return Fail(StreamError(err));
    for (auto field_result : obj) {
      od::field field;
      if (auto err = std::move(field_result).get(field)) return Fail(StreamError(err));
      std::string_view key;
      if (auto err = FieldKey(field, end, key)) return Fail(StreamError(err));
      if (auto s = CheckValue(field.value(), levels - 1, limit, end); !s) return s;
    }
    return {};
  }
  od::array arr;
  if (auto err = v.get_array().get(arr)) return Fail(StreamError(err));
  for (auto item_result : arr) {
    od::value item;
    if (auto err = std::move(item_result).get(item)) return Fail(StreamError(err));
    if (auto s = CheckValue(item, levels - 1, limit, end); !s) return s;
  }
  return {};
}

Status CheckValue(od::value& v, int levels, int limit, const char* end) {
  od::json_type type;
  if (auto err = v.type().get(type)) return Fail(StreamError(err));
  simdjson::error_code err = simdjson::SUCCESS;
  switch (type) {
    case od::json_type::object:
    case od::json_type::array:
      return CheckContainer(v, type, levels, limit, end);
    case od::json_type::string: {
      std::string_view s;
      err = ReadString(v, s);
      break;
    }
    case od::json_type::number: {
      // Any number a double can hold (integers of any length included);
      // one beyond that range (1e400) is refused, as the tree reader does.
      double d = 0;
      err = v.get_double().get(d);
      break;
    }
    case od::json_type::boolean: {
      bool b = false;
      err = v.get_bool().get(b);
      break;
    }
    case od::json_type::null: {
      bool is_null = false;
      err = v.is_null().get(is_null);
      if (!err && !is_null) err = simdjson::INCORRECT_TYPE;
      break;
    }
  }
  if (err) return Fail(StreamError(err));
  return {};
}

// Container levels still allowed for a value of the document: the root
// value is at depth 1, and a container at depth kMaxStreamDepth is the
// deepest allowed (the parser's own limit lies a little further).
int LevelsLeft(od::value& v) { return kMaxStreamDepth - v.current_depth() + 1; }

// simdjson's On-Demand parser allocates its buffers itself and keeps them
// private. The standard lets an explicit instantiation name a private member,
// which is how the two below are reached; they are only handed to madvise,
// right after the parser allocated them and before it writes to them.
template <typename Tag, typename Tag::Type kMember>
struct PrivateMember {
  friend typename Tag::Type Get(Tag) { return kMember; }
};
struct ParserImplementation {
  using Type = std::unique_ptr<simdjson::internal::dom_parser_implementation> od::parser::*;
  friend Type Get(ParserImplementation);
};
struct ParserStrings {
  using Type = std::unique_ptr<uint8_t[]> od::parser::*;
  friend Type Get(ParserStrings);
};
template struct PrivateMember<ParserImplementation, &od::parser::implementation>;
template struct PrivateMember<ParserStrings, &od::parser::string_buf>;

// A parser able to read `size` bytes. Growing it allocates an index of four
// bytes per input byte and a string buffer of five thirds of the input: for
// large inputs both are placed on huge pages. It grows with room to spare: a
// sync reads the downloaded catalog, then its (larger) written form, and
// memory already handed out is cheaper than fresh memory.
simdjson::error_code ParserFor(od::parser& parser, std::size_t size) {
  if (parser.capacity() >= size && parser.capacity() > 0) return simdjson::SUCCESS;
  const std::size_t roomy = std::min(parser.max_capacity(), size + size / 2);
  if (auto err = parser.allocate(std::max(size, roomy))) return err;
  const std::size_t capacity = parser.capacity();
  if (const auto& impl = parser.*Get(ParserImplementation{})) {
    AdviseHugePages(impl->structural_indexes.get(), capacity * sizeof(uint32_t));
  }
  AdviseHugePages((parser.*Get(ParserStrings{})).get(), capacity * 5 / 3);
  return simdjson::SUCCESS;
}

Status Run(od::parser& parser, std::string_view text, std::size_t readable,
           const std::function<Status(StreamValue& root)>& fn) {
  if (auto err = ParserFor(parser, text.size())) return Fail(StreamError(err));
  const char* end = text.data() + text.size();
  od::document doc;
  if (auto err = parser.iterate(text.data(), text.size(), readable).get(doc)) {
    return Fail(ParseError(err, text));
  }
  od::value root;
  if (auto err = doc.get_value().get(root)) return Fail(ParseError(err, text));
  StreamValue v = StreamAccess::Make(root, text.data(), end);
  if (auto s = fn(v); !s) return s;
  // Nothing but white space may follow the root value.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) == simdjson::SUCCESS) {
    return Fail(Error(fmt::format("invalid JSON: unexpected content at offset {} after the document",
                                  rest - text.data()),
                      ErrorKind::Parse));
  }
  return {};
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
  if (auto err = ReadString(StreamAccess::Get(*this), s)) return Fail(StreamError(err));
  return s;
}

Status StreamValue::Null() {
  bool is_null = false;
  if (auto err = StreamAccess::Get(*this).is_null().get(is_null)) return Fail(StreamError(err));
  if (!is_null) return Fail(StreamError(simdjson::INCORRECT_TYPE));
  return {};
}

Status StreamValue::Members(
    const std::function<Status(std::string_view key, StreamValue& value)>& fn) {
  od::object obj;
  if (auto err = StreamAccess::Get(*this).get_object().get(obj)) return Fail(StreamError(err));
  for (auto field_result : obj) {
    od::field field;
    if (auto err = std::move(field_result).get(field)) return Fail(StreamError(err));
    std::string_view key;
    if (auto err = FieldKey(field, end_, key)) return Fail(StreamError(err));
    StreamValue v = StreamAccess::Make(field.value(), *this);
    if (auto s = fn(key, v); !s) return s;
  }
  return {};
}

Status StreamValue::Elements(const std::function<Status(StreamValue& value)>& fn,
                             const std::function<void(std::size_t)>& count) {
  od::array arr;
  if (auto err = StreamAccess::Get(*this).get_array().get(arr)) return Fail(StreamError(err));
  if (count) {
    std::size_t n = 0;
    if (auto err = arr.count_elements().get(n)) return Fail(StreamError(err));
    count(n);
  }
  for (auto item_result : arr) {
    od::value item;
    if (auto err = std::move(item_result).get(item)) return Fail(StreamError(err));
    StreamValue v = StreamAccess::Make(item, *this);
    if (auto s = fn(v); !s) return s;
  }
  return {};
}

Result<std::string_view> StreamValue::RawObject(int max_depth) {
  od::value& v = StreamAccess::Get(*this);
  od::json_type t;
  if (auto err = v.type().get(t)) return Fail(StreamError(err));
  if (t != od::json_type::object) return Fail(StreamError(simdjson::INCORRECT_TYPE));
  const char* start = v.raw_json_token().data();
  const int document_levels = LevelsLeft(v);
  auto s = document_levels < max_depth
               ? CheckContainer(v, t, document_levels, kMaxStreamDepth, end_)
               : CheckContainer(v, t, max_depth, max_depth, end_);
  if (!s) return Fail(s.error());
  // The object ends before the next token (or the end of the text), after
  // any white space.
  const char* next = nullptr;
  if (v.current_location().get(next) != simdjson::SUCCESS) next = end_;
  while (next > start && IsSpace(next[-1])) --next;
  return std::string_view(start, static_cast<std::size_t>(next - start));
}

std::size_t StreamValue::NextOffset() {
  const char* next = nullptr;
  if (StreamAccess::Get(*this).current_location().get(next) != simdjson::SUCCESS) next = end_;
  return static_cast<std::size_t>(next - begin_);
}

Status StreamValue::Skip() {
  od::value& v = StreamAccess::Get(*this);
  return CheckValue(v, LevelsLeft(v), kMaxStreamDepth, end_);
}

od::parser& ThreadParser() {
  static thread_local od::parser parser;
  return parser;
}

void ReleaseStreamBuffers() { ThreadParser() = od::parser(); }

Status StreamParse(std::string_view text, std::size_t readable,
                   const std::function<Status(StreamValue& root)>& fn) {
  od::parser& parser = ThreadParser();
  if (readable >= text.size() + simdjson::SIMDJSON_PADDING) return Run(parser, text, readable, fn);
  PaddedBuffer padded(text);
  return Run(parser, padded.View(), padded.Readable(), fn);
}

}  // namespace orvo::json
