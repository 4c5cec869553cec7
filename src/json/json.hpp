#pragma once
// The program's one JSON module: a small document model, a fast read-only view
// over parsed text, and the writer that produces every JSON output and file.
//
// Output conventions (all writes go through Writer):
//   - two-space indentation ("key": value), "{}" / "[]" for empty containers;
//   - records write their fields in the order the caller gives them;
//   - free-form objects (Value objects) write keys in ascending byte order at
//     every level;
//   - '<', '>', '&', U+2028 and U+2029 inside strings are escaped as \u003c,
//     \u003e, \u0026, \u2028, \u2029; control characters as \n, \r, \t, \b, \f
//     or \u00XX, the C1 controls U+0080 to U+009F as \u0080 to \u009f (so
//     that none reaches a terminal raw); invalid UTF-8 is written as \ufffd
//     (RawSorted alone splices keys and values as its text spells them, but
//     with <, >, &, U+2028, U+2029 and the C1 controls escaped all the same);
//   - nothing here throws.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/errors.hpp"

namespace orvo::json {

// Declared before the Array / Object aliases so its enumerators do not shadow them.
enum class Type { Null, Bool, Int, Double, String, Array, Object };

class Value;
using Array = std::vector<Value>;
// std::string compares as unsigned bytes, so a map keeps ascending byte order.
using Object = std::map<std::string, Value, std::less<>>;

// A number that is not a 64-bit integer: its value, and the text the
// document spelled it with when the writer would not write that text back
// from the value (an integer beyond 64 bits, say), so that it is written
// exactly as read.
struct Real {
  double value = 0;
  std::string text;  // empty: written from the value
  bool operator==(const Real&) const = default;
};

// A free-form JSON value (metadata, answers from servers, small documents).
class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(Real{d, {}}) {}
  Value(Real r) : v_(std::move(r)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }
  bool IsBool() const { return type() == Type::Bool; }
  bool IsNumber() const { return type() == Type::Int || type() == Type::Double; }
  bool IsString() const { return type() == Type::String; }
  bool IsArray() const { return type() == Type::Array; }
  bool IsObject() const { return type() == Type::Object; }

  // Typed access; null when the value has another type.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* AsInt() const { return std::get_if<std::int64_t>(&v_); }
  const double* AsDouble() const {
    const Real* r = std::get_if<Real>(&v_);
    return r != nullptr ? &r->value : nullptr;
  }
  // The number's text as read, when the value alone would not give it back;
  // null otherwise.
  const std::string* NumberText() const {
    const Real* r = std::get_if<Real>(&v_);
    return r != nullptr && !r->text.empty() ? &r->text : nullptr;
  }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const Array* AsArray() const { return std::get_if<Array>(&v_); }
  const Object* AsObject() const { return std::get_if<Object>(&v_); }
  Array* AsArray() { return std::get_if<Array>(&v_); }
  Object* AsObject() { return std::get_if<Object>(&v_); }
  // Either number kind as a double; nullopt for non-numbers.
  std::optional<double> AsNumber() const;

  // Member of an object, or null when this is not an object or has no such key.
  const Value* Find(std::string_view key) const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::nullptr_t, bool, std::int64_t, Real, std::string, Array, Object> v_;
};

class Document;

// A read-only view of one value inside a parsed Document; valid while the
// Document lives. Reading large inputs through Node avoids building a Value tree.
class Node {
 public:
  // A null value that belongs to no Document.
  Node();

  Type type() const;
  bool IsNull() const { return type() == Type::Null; }
  bool IsString() const { return type() == Type::String; }
  bool IsArray() const { return type() == Type::Array; }
  bool IsObject() const { return type() == Type::Object; }

  // The string, or nullopt for any other type.
  std::optional<std::string_view> AsString() const;
  std::optional<std::int64_t> AsInt() const;
  std::optional<double> AsNumber() const;
  std::optional<bool> AsBool() const;

  // Member lookup on an object (first match); nullopt otherwise.
  std::optional<Node> Find(std::string_view key) const;
  // Visit members of an object in document order; no-op for other types.
  void ForEachMember(const std::function<void(std::string_view key, Node value)>& fn) const;
  // Visit elements of an array in order; no-op for other types.
  void ForEachElement(const std::function<void(Node value)>& fn) const;
  // Number of members / elements; 0 for scalars.
  std::size_t Size() const;

  // Deep copy into a Value; a repeated object key keeps its last value.
  Value ToValue() const;
  // The value as compact JSON text.
  std::string ToCompactText() const;

 private:
  friend class Document;
  alignas(8) unsigned char storage_[16]{};
};

// A parsed JSON text. Parsing never throws; invalid UTF-8 inside the text is
// read as U+FFFD rather than rejected.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  static Result<Document> Parse(std::string_view text);
  Node Root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What Parse does with a key repeated in one object.
enum class RepeatedKeys {
  LastWins,  // the last value is kept
  Refuse,    // an error of kind Parse naming the key (for files written back)
};

// Parses text into a Value tree. Every number keeps its value, and one the
// writer would spell otherwise than the text (an integer beyond 64 bits,
// say) also its text (Value::NumberText), so writing the tree gives every
// number back as spelled.
Result<Value> Parse(std::string_view text, RepeatedKeys keys = RepeatedKeys::LastWins);

// Streaming writer. indent > 0 gives the indented form; 0 the compact form.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = 2);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(std::int64_t i);
  void Double(double d);
  void Bool(bool b);
  void Null();
  // Free-form value: object keys in ascending byte order at every level.
  void Write(const Value& v);
  void Write(const Object& o);
  // Splices pre-encoded compact JSON text (re-indented to the current depth).
  // The text must be valid JSON; invalid text is written as null.
  void Raw(std::string_view json_text);
  // Splices JSON text re-indented to the current depth, with object keys in
  // ascending byte order at every level (a repeated key keeps its last
  // value), and every key, string and number as the text spells it (only the
  // characters every output escapes are escaped).
  // The text must be valid JSON, as StreamValue::RawObject returns it; for
  // any other text null is written and false returned.
  bool RawSorted(std::string_view json_text);

  // Record helpers.
  void Field(std::string_view key, std::string_view s) { Key(key); String(s); }
  void Field(std::string_view key, const char* s) { Key(key); String(s); }
  void Field(std::string_view key, const std::string& s) { Key(key); String(s); }
  void Field(std::string_view key, std::int64_t i) { Key(key); Int(i); }
  void Field(std::string_view key, int i) { Key(key); Int(i); }
  void Field(std::string_view key, bool b) { Key(key); Bool(b); }
  void Field(std::string_view key, double d) { Key(key); Double(d); }
  void Field(std::string_view key, const Value& v) { Key(key); Write(v); }
  // A list of strings; an absent list (nullopt) is written as null, a built
  // but empty one as [].
  void StringList(std::string_view key, const std::optional<std::vector<std::string>>& list);

  // Bytes in the output so far.
  std::size_t Size() const { return out_.size(); }

 private:
  void beforeValue();
  void newline();
  // A key or a scalar exactly as given (already encoded).
  void rawKey(std::string_view quoted);
  void rawValue(std::string_view token);
  struct Level {
    bool isObject;
    bool hasItems;
  };
  std::string& out_;
  int indent_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Appends s to out as a quoted JSON string with the escapes above.
void AppendQuoted(std::string& out, std::string_view s);

// The shortest round-trip text of a finite number: exponent form ("1.5e+07")
// when its decimal exponent is below sciBelow or at least sciFrom, with at
// least expDigits exponent digits; plain decimal otherwise. Numbers in JSON
// output use (-6, 21, 1).
std::string FormatShortest(double d, int sciBelow, int sciFrom, int expDigits);

// Whole-document helpers: the indented form, with or without a final newline.
std::string Dump(const Value& v, int indent = 2);

// A document the Writer wrote, with every occurrence of the user's secrets
// (the process's redactor, util/redact) inside its keys and strings replaced
// by "***", in whatever escaped spelling: what a command may show.
std::string MaskSecrets(std::string_view document);

// The one way a command prints a JSON document (its --json output): the
// document as MaskSecrets leaves it, then a line feed, on out, flushed.
// False when not all of it could be written.
bool PrintDocument(std::FILE* out, std::string_view document);

}  // namespace orvo::json
