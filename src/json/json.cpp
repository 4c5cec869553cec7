#include "json/json.hpp"

#include "json/parse_error.hpp"
#include "json/stream.hpp"
#include "util/redact.hpp"
#include "util/utf8.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvo::json {
namespace {

namespace dom = simdjson::dom;

static_assert(sizeof(dom::element) <= 16, "a parsed element must fit Node's storage");
static_assert(alignof(dom::element) <= 8, "a parsed element must fit Node's storage alignment");
static_assert(std::is_trivially_copyable_v<dom::element>, "Node copies elements bytewise");

// ---- UTF-8 -------------------------------------------------------------------

// An invalid sequence is always consumed one byte at a time.
std::size_t validSequenceLength(std::string_view s, std::size_t i) {
  return utf8::ValidSequenceLength(s.substr(i));
}

std::string replaceInvalidUtf8(std::string_view text) { return utf8::Valid(text); }

// ---- Parsing -----------------------------------------------------------------

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text with each integer literal that fits neither int64 nor uint64 given
// a ".0" suffix, so the parser reads it as a double instead of failing.
std::string widenBigIntegers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += (text[j] == '\\') ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && (isDigit(text[j]) || text[j] == '-' || text[j] == '+' ||
                               text[j] == '.' || text[j] == 'e' || text[j] == 'E')) {
      ++j;
    }
    std::string_view token = text.substr(i, j - i);
    out.append(token);
    i = j;
    std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
    bool isInteger = !digits.empty() && (digits.size() == 1 || digits[0] != '0') &&
                     digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!isInteger) continue;
    std::int64_t asSigned = 0;
    std::uint64_t asUnsigned = 0;
    const char* end = token.data() + token.size();
    bool fits = std::from_chars(token.data(), end, asSigned).ec == std::errc{} ||
                (token[0] != '-' && std::from_chars(token.data(), end, asUnsigned).ec == std::errc{});
    if (!fits) out += ".0";
  }
  return out;
}

// Parses text into the parser's document. Invalid UTF-8 is read as U+FFFD and
// integers too large for 64 bits as doubles.
simdjson::error_code parseInto(dom::parser& parser, std::string_view text, dom::element& root) {
  std::string fixed;
  simdjson::padded_string padded(text);
  simdjson::error_code err = parser.parse(padded).get(root);
  if (err == simdjson::UTF8_ERROR) {
    fixed = replaceInvalidUtf8(text);
    padded = simdjson::padded_string(fixed);
    err = parser.parse(padded).get(root);
  }
  if (err == simdjson::NUMBER_ERROR) {
    fixed = widenBigIntegers(fixed.empty() ? text : std::string_view(fixed));
    padded = simdjson::padded_string(fixed);
    err = parser.parse(padded).get(root);
  }
  return err;
}

// A document holding the single value null, for Nodes not tied to a Document.
const dom::element& nullElement() {
  static const auto* element = [] {
    static dom::parser parser;
    static dom::element root;
    simdjson::padded_string text(std::string_view("null"));
    [[maybe_unused]] simdjson::error_code err = parser.parse(text).get(root);
    return &root;
  }();
  return *element;
}

Type typeOf(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::ARRAY:
      return Type::Array;
    case dom::element_type::OBJECT:
      return Type::Object;
    case dom::element_type::INT64:
      return Type::Int;
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return Type::Double;
    case dom::element_type::STRING:
      return Type::String;
    case dom::element_type::BOOL:
      return Type::Bool;
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Type::Null;
}

std::optional<double> numberOf(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::INT64: {
      std::int64_t i = 0;
      if (e.get_int64().get(i)) return std::nullopt;
      return static_cast<double>(i);
    }
    case dom::element_type::UINT64: {
      std::uint64_t u = 0;
      if (e.get_uint64().get(u)) return std::nullopt;
      return static_cast<double>(u);
    }
    case dom::element_type::DOUBLE: {
      double d = 0;
      if (e.get_double().get(d)) return std::nullopt;
      return d;
    }
    default:
      return std::nullopt;
  }
}

// The number tokens of the text a tree is copied from, met in document
// order as the copy meets the numbers (keys are strings, which are skipped).
// Only numbers that are not 64-bit integers need their text: the tokens
// before one are skipped when it comes.
class NumberTokens {
 public:
  explicit NumberTokens(std::string_view text) : text_(text) {}
  // An integer number met: its token is passed over when a later one is asked for.
  void Skip() { ++pending_; }
  // The token of the number met now ("" when there is no text).
  std::string_view Next() {
    for (; pending_ > 0; --pending_) (void)scan();
    return scan();
  }

 private:
  std::string_view scan() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        std::size_t j = pos_ + 1;
        while (j < text_.size() && text_[j] != '"') j += text_[j] == '\\' ? 2 : 1;
        pos_ = std::min(j + 1, text_.size());
        continue;
      }
      if (c == '-' || isDigit(c)) {
        std::size_t j = pos_;
        while (j < text_.size() && (isDigit(text_[j]) || text_[j] == '-' || text_[j] == '+' ||
                                    text_[j] == '.' || text_[j] == 'e' || text_[j] == 'E')) {
          ++j;
        }
        std::string_view token = text_.substr(pos_, j - pos_);
        pos_ = j;
        return token;
      }
      ++pos_;
    }
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t pending_ = 0;
};

void appendDouble(std::string& out, double d);

struct CopyState {
  NumberTokens numbers;
  bool refuseRepeatedKeys = false;
  std::optional<std::string> repeatedKey;  // the first repeated key met, when refused
};

// Deep copy; nesting is bounded by the parser's depth limit.
Value toValue(const dom::element& e, CopyState& state) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Array items;
      dom::array arr;
      if (e.get_array().get(arr)) return Value();
      for (dom::element child : arr) items.push_back(toValue(child, state));
      return Value(std::move(items));
    }
    case dom::element_type::OBJECT: {
      Object members;
      dom::object obj;
      if (e.get_object().get(obj)) return Value();
      // A repeated key keeps its last value, unless refused.
      for (dom::key_value_pair field : obj) {
        Value value = toValue(field.value, state);
        auto [it, inserted] = members.try_emplace(std::string(field.key), std::move(value));
        if (inserted) continue;
        if (state.refuseRepeatedKeys && !state.repeatedKey) state.repeatedKey = it->first;
        it->second = std::move(value);
      }
      return Value(std::move(members));
    }
    case dom::element_type::INT64: {
      state.numbers.Skip();
      std::int64_t i = 0;
      if (e.get_int64().get(i)) return Value();
      return Value(i);
    }
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: {
      Real real{numberOf(e).value_or(0.0), std::string(state.numbers.Next())};
      // A spelling the writer would give anyway need not be kept (nor can a
      // copy of a parsed node keep one: it has no text at hand).
      if (!real.text.empty()) {
        std::string written;
        appendDouble(written, real.value);
        if (real.text == written) real.text.clear();
      }
      return Value(std::move(real));
    }
    case dom::element_type::STRING: {
      std::string_view s;
      if (e.get_string().get(s)) return Value();
      return Value(s);
    }
    case dom::element_type::BOOL: {
      bool b = false;
      if (e.get_bool().get(b)) return Value();
      return Value(b);
    }
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Value();
}

// Writes a parsed element, object members in document order.
void writeElement(Writer& w, const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      w.BeginArray();
      dom::array arr;
      if (!e.get_array().get(arr)) {
        for (dom::element child : arr) writeElement(w, child);
      }
      w.EndArray();
      return;
    }
    case dom::element_type::OBJECT: {
      w.BeginObject();
      dom::object obj;
      if (!e.get_object().get(obj)) {
        for (dom::key_value_pair field : obj) {
          w.Key(field.key);
          writeElement(w, field.value);
        }
      }
      w.EndObject();
      return;
    }
    case dom::element_type::INT64: {
      std::int64_t i = 0;
      if (e.get_int64().get(i)) break;
      w.Int(i);
      return;
    }
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      w.Double(numberOf(e).value_or(0.0));
      return;
    case dom::element_type::STRING: {
      std::string_view s;
      if (e.get_string().get(s)) break;
      w.String(s);
      return;
    }
    case dom::element_type::BOOL: {
      bool b = false;
      if (e.get_bool().get(b)) break;
      w.Bool(b);
      return;
    }
    case dom::element_type::NULL_VALUE:
      break;
  }
  w.Null();
}

// ---- Numbers -----------------------------------------------------------------

// Appends d in its shortest round-trip form: plain decimal notation for
// 1e-6 <= |d| < 1e21 (integers without a fraction), exponent notation outside
// that range ("1e+21", "1.5e-7"). Zero is "0" whatever its sign: the reader
// takes "-0" as the integer 0, so "-0" would not read back as what was written.
void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += '0';
    return;
  }
  out += FormatShortest(d, -6, 21, 1);
}

}  // namespace

std::string FormatShortest(double d, int sciBelow, int sciFrom, int expDigits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "[-]D[.DDD]e(+|-)XX".
  std::string out;
  if (sci.starts_with('-')) {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view expText = sci.substr(ePos + 1);
  if (expText.starts_with('+')) expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);

  if (exp < sciBelow || exp >= sciFrom) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(exp < 0 ? -exp : exp);
    if (static_cast<int>(magnitude.size()) < expDigits) {
      out.append(static_cast<std::size_t>(expDigits) - magnitude.size(), '0');
    }
    out += magnitude;
    return out;
  }
  const int count = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(exp + 1 - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
  return out;
}

// ---- Value -------------------------------------------------------------------

std::optional<double> Value::AsNumber() const {
  if (auto* i = AsInt()) return static_cast<double>(*i);
  if (auto* d = AsDouble()) return *d;
  return std::nullopt;
}

const Value* Value::Find(std::string_view key) const {
  const Object* obj = AsObject();
  if (obj == nullptr) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

// ---- Node --------------------------------------------------------------------

namespace {

dom::element elementOf(const unsigned char* storage) {
  dom::element e;
  std::memcpy(static_cast<void*>(&e), storage, sizeof e);
  return e;
}

void storeElement(unsigned char* storage, const dom::element& e) {
  std::memcpy(storage, static_cast<const void*>(&e), sizeof e);
}

}  // namespace

Node::Node() { storeElement(storage_, nullElement()); }

Type Node::type() const { return typeOf(elementOf(storage_)); }

std::optional<std::string_view> Node::AsString() const {
  std::string_view s;
  if (elementOf(storage_).get_string().get(s)) return std::nullopt;
  return s;
}

std::optional<std::int64_t> Node::AsInt() const {
  dom::element e = elementOf(storage_);
  if (e.type() != dom::element_type::INT64) return std::nullopt;
  std::int64_t i = 0;
  if (e.get_int64().get(i)) return std::nullopt;
  return i;
}

std::optional<double> Node::AsNumber() const { return numberOf(elementOf(storage_)); }

std::optional<bool> Node::AsBool() const {
  bool b = false;
  if (elementOf(storage_).get_bool().get(b)) return std::nullopt;
  return b;
}

std::optional<Node> Node::Find(std::string_view key) const {
  dom::object obj;
  if (elementOf(storage_).get_object().get(obj)) return std::nullopt;
  for (dom::key_value_pair field : obj) {
    if (field.key == key) {
      Node n;
      storeElement(n.storage_, field.value);
      return n;
    }
  }
  return std::nullopt;
}

void Node::ForEachMember(
    const std::function<void(std::string_view key, Node value)>& fn) const {
  dom::object obj;
  if (elementOf(storage_).get_object().get(obj)) return;
  for (dom::key_value_pair field : obj) {
    Node n;
    storeElement(n.storage_, field.value);
    fn(field.key, n);
  }
}

void Node::ForEachElement(const std::function<void(Node value)>& fn) const {
  dom::array arr;
  if (elementOf(storage_).get_array().get(arr)) return;
  for (dom::element child : arr) {
    Node n;
    storeElement(n.storage_, child);
    fn(n);
  }
}

std::size_t Node::Size() const {
  dom::element e = elementOf(storage_);
  dom::array arr;
  if (!e.get_array().get(arr)) return arr.size();
  dom::object obj;
  if (!e.get_object().get(obj)) return obj.size();
  return 0;
}

Value Node::ToValue() const {
  CopyState state{NumberTokens({})};
  return toValue(elementOf(storage_), state);
}

std::string Node::ToCompactText() const {
  std::string out;
  Writer w(out, 0);
  writeElement(w, elementOf(storage_));
  return out;
}

// ---- Document ----------------------------------------------------------------

struct Document::Impl {
  dom::parser parser;
  dom::element root;
};

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::Parse(std::string_view text) {
  Document doc;
  doc.impl_ = std::make_unique<Impl>();
  simdjson::error_code err = parseInto(doc.impl_->parser, text, doc.impl_->root);
  if (err) {
    return Fail(ParseError(err, text));
  }
  return doc;
}

Node Document::Root() const {
  Node n;
  if (impl_) storeElement(n.storage_, impl_->root);
  return n;
}

Result<Value> Parse(std::string_view text, RepeatedKeys keys) {
  // One parser per thread serves every small document; its buffers are reused.
  static thread_local dom::parser parser;
  dom::element root;
  simdjson::error_code err = parseInto(parser, text, root);
  if (err) {
    return Fail(ParseError(err, text));
  }
  // The numbers' tokens are found in the text as given: a repair of its
  // UTF-8 touches strings only.
  CopyState state{NumberTokens(text), keys == RepeatedKeys::Refuse, std::nullopt};
  Value value = toValue(root, state);
  if (state.repeatedKey) {
    std::string quoted;
    AppendQuoted(quoted, *state.repeatedKey);
    return Fail("the key " + quoted + " appears twice in one object", ErrorKind::Parse);
  }
  return value;
}

// ---- Writer ------------------------------------------------------------------

Writer::Writer(std::string& out, int indent) : out_(out), indent_(indent > 0 ? indent : 0) {}

void Writer::newline() {
  if (indent_ == 0) return;
  // One append for the usual depths.
  static constexpr std::string_view kLine =
      "\n                                                                ";
  const std::size_t spaces = stack_.size() * static_cast<std::size_t>(indent_);
  if (spaces < kLine.size()) {
    out_.append(kLine.substr(0, spaces + 1));
    return;
  }
  out_ += '\n';
  out_.append(spaces, ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (level.hasItems) out_ += ',';
  level.hasItems = true;
  newline();
}

void Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, false});
}

void Writer::EndObject() {
  if (afterKey_) Null();  // a key left without a value
  if (stack_.empty()) return;
  Level level = stack_.back();
  stack_.pop_back();
  if (level.hasItems) newline();
  out_ += '}';
}

void Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, false});
}

void Writer::EndArray() {
  if (afterKey_) Null();
  if (stack_.empty()) return;
  Level level = stack_.back();
  stack_.pop_back();
  if (level.hasItems) newline();
  out_ += ']';
}

void Writer::Key(std::string_view key) {
  if (afterKey_) Null();
  beforeValue();
  AppendQuoted(out_, key);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  beforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(std::int64_t i) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void Writer::Double(double d) {
  beforeValue();
  appendDouble(out_, d);
}

void Writer::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  beforeValue();
  out_ += "null";
}

void Writer::Write(const Value& v) {
  switch (v.type()) {
    case Type::Null:
      Null();
      return;
    case Type::Bool:
      Bool(*v.AsBool());
      return;
    case Type::Int:
      Int(*v.AsInt());
      return;
    case Type::Double:
      if (const std::string* text = v.NumberText()) {
        rawValue(*text);
      } else {
        Double(*v.AsDouble());
      }
      return;
    case Type::String:
      String(*v.AsString());
      return;
    case Type::Array:
      BeginArray();
      for (const Value& item : *v.AsArray()) Write(item);
      EndArray();
      return;
    case Type::Object:
      Write(*v.AsObject());
      return;
  }
}

void Writer::Write(const Object& o) {
  BeginObject();
  for (const auto& [k, v] : o) {
    Key(k);
    Write(v);
  }
  EndObject();
}

void Writer::Raw(std::string_view json_text) {
  dom::parser parser;
  dom::element root;
  if (parseInto(parser, json_text, root)) {
    Null();
    return;
  }
  writeElement(*this, root);
}

namespace {

// Eight bytes at a time: whether any byte of a word is one a writer must
// look at. Exact about whether there is one (never about which).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
std::uint64_t wordAt(std::string_view s, std::size_t i) {
  std::uint64_t w;
  std::memcpy(&w, s.data() + i, sizeof w);
  return w;
}
std::uint64_t anyZero(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }
std::uint64_t anyEqual(std::uint64_t w, unsigned char c) { return anyZero(w ^ (kOnes * c)); }
// '<', '>', '&', the lead byte of U+2028 and U+2029 and that of the C1 controls.
bool spelledNeedsLook(std::uint64_t w) {
  return (anyEqual(w, '<') | anyEqual(w, '>') | anyEqual(w, '&') | anyEqual(w, 0xE2) |
          anyEqual(w, 0xC2)) != 0;
}
// What AppendQuoted escapes or checks: controls, '"', '\\', '<', '>', '&'
// and every byte of a multi-byte sequence.
bool quotedNeedsLook(std::uint64_t w) {
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | control | anyEqual(w, '"') | anyEqual(w, '\\') | anyEqual(w, '<') |
          anyEqual(w, '>') | anyEqual(w, '&')) != 0;
}

#if defined(__SSE2__)
__m128i bytesAt(std::string_view s, std::size_t i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
}
__m128i equalTo(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
// The place of the first marked byte of 16 from i, or none.
std::optional<std::size_t> firstMarked(__m128i marks, std::size_t i) {
  const int bits = _mm_movemask_epi8(marks);
  if (bits == 0) return std::nullopt;
  return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
}
#endif

// From i on, a place before which no byte needs AppendQuoted's look: the
// first byte that does, or one a little before it (the caller goes on byte
// by byte from there).
std::size_t skipQuotedPlain(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = bytesAt(s, i);
    // Signed: the controls and every byte from 0x80 on.
    __m128i marks = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    marks = _mm_or_si128(marks, _mm_or_si128(equalTo(v, '"'), equalTo(v, '\\')));
    marks = _mm_or_si128(marks, _mm_or_si128(equalTo(v, '<'), equalTo(v, '>')));
    marks = _mm_or_si128(marks, equalTo(v, '&'));
    if (auto at = firstMarked(marks, i)) return *at;
  }
#endif
  while (i + 8 <= s.size() && !quotedNeedsLook(wordAt(s, i))) i += 8;
  return i;
}

// The same for appendSpelled.
std::size_t skipSpelledPlain(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = bytesAt(s, i);
    __m128i marks = _mm_or_si128(equalTo(v, '<'), equalTo(v, '>'));
    marks = _mm_or_si128(marks, _mm_or_si128(equalTo(v, '&'), equalTo(v, '\xE2')));
    marks = _mm_or_si128(marks, equalTo(v, '\xC2'));
    if (auto at = firstMarked(marks, i)) return *at;
  }
#endif
  while (i + 8 <= s.size() && !spelledNeedsLook(wordAt(s, i))) i += 8;
  return i;
}

// Lower-case hexadecimal digits, for \u escapes.
constexpr char kHex[] = "0123456789abcdef";

// Appends a valid JSON string token as it is spelled, but with the characters
// every output escapes (<, >, &, U+2028, U+2029, the C1 controls) written as
// \u escapes. The string's content is unchanged; escapes already in the token
// stay as they are.
void appendSpelled(std::string& out, std::string_view quoted) {
  char c1[] = "\\u0000";
  std::size_t start = 0;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    i = skipSpelledPlain(quoted, i);
    if (i >= quoted.size()) break;
    const char c = quoted[i];
    const char* esc = nullptr;
    std::size_t len = 1;
    if (c == '<') {
      esc = "\\u003c";
    } else if (c == '>') {
      esc = "\\u003e";
    } else if (c == '&') {
      esc = "\\u0026";
    } else if (c == '\xe2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
               (quoted[i + 2] == '\xa8' || quoted[i + 2] == '\xa9')) {
      esc = quoted[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      len = 3;
    } else if (c == '\xc2' && i + 1 < quoted.size() &&
               static_cast<unsigned char>(quoted[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(quoted[i + 1]) < 0xA0) {
      c1[4] = kHex[(static_cast<unsigned char>(quoted[i + 1]) >> 4) & 0xF];
      c1[5] = kHex[static_cast<unsigned char>(quoted[i + 1]) & 0xF];
      esc = c1;
      len = 2;
    }
    if (esc == nullptr) continue;
    out.append(quoted.substr(start, i - start));
    out += esc;
    i += len - 1;
    start = i + 1;
  }
  out.append(quoted.substr(start));
}

}  // namespace

void Writer::rawKey(std::string_view quoted) {
  if (afterKey_) Null();
  beforeValue();
  appendSpelled(out_, quoted);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void Writer::rawValue(std::string_view token) {
  beforeValue();
  if (!token.empty() && token.front() == '"') {
    appendSpelled(out_, token);
  } else {
    out_.append(token);
  }
}

namespace {

// One value of a JSON text, in a flat pre-order list: a container's
// members follow it, up to `end`.
struct RawItem {
  std::string_view key;    // the member's key with its quotes; empty in arrays
  std::string_view token;  // a scalar as spelled; "{" or "[" for containers
  std::size_t end = 0;     // index one past the last item inside this one
};

// Splits JSON text into RawItems without decoding anything. Returns false
// for text that is not one JSON value.
class RawScanner {
 public:
  RawScanner(std::string_view text, std::vector<RawItem>& items) : s_(text), items_(items) {}

  bool Run() {
    items_.clear();
    skipSpace();
    if (!value({}, 0)) return false;
    skipSpace();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = kMaxStreamDepth;

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) {
      ++i_;
    }
  }

  // A string token starting at i_ (on its quote).
  bool string(std::string_view& token) {
    const std::size_t start = i_;
    std::size_t from = i_ + 1;
    for (;;) {
      const void* found = std::memchr(s_.data() + from, '"', s_.size() - from);
      if (found == nullptr) return false;
      const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - s_.data());
      // A quote after an odd number of backslashes belongs to the string.
      std::size_t backslashes = 0;
      while (quote - backslashes > start + 1 && s_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        i_ = quote + 1;
        token = s_.substr(start, i_ - start);
        return true;
      }
      from = quote + 1;
    }
  }

  bool value(std::string_view key, int depth) {
    if (i_ >= s_.size()) return false;
    const std::size_t index = items_.size();
    items_.push_back({key, {}, 0});
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return false;
      const char close = c == '{' ? '}' : ']';
      items_[index].token = s_.substr(i_++, 1);
      skipSpace();
      if (i_ < s_.size() && s_[i_] == close) {
        ++i_;
      } else {
        for (;;) {
          std::string_view member_key;
          if (c == '{') {
            if (i_ >= s_.size() || s_[i_] != '"' || !string(member_key)) return false;
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != ':') return false;
            ++i_;
            skipSpace();
          }
          if (!value(member_key, depth + 1)) return false;
          skipSpace();
          if (i_ >= s_.size()) return false;
          if (s_[i_] == close) {
            ++i_;
            break;
          }
          if (s_[i_] != ',') return false;
          ++i_;
          skipSpace();
        }
      }
    } else if (c == '"') {
      if (!string(items_[index].token)) return false;
    } else {
      const std::size_t start = i_;
      while (i_ < s_.size() && std::string_view(",}] \t\n\r").find(s_[i_]) == std::string_view::npos) {
        ++i_;
      }
      if (i_ == start) return false;
      items_[index].token = s_.substr(start, i_ - start);
    }
    items_[index].end = items_.size();
    return true;
  }

  std::string_view s_;
  std::vector<RawItem>& items_;
  std::size_t i_ = 0;
};

unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

// The characters of a quoted key, its escapes decoded, for ordering keys.
std::string decodeKey(std::string_view quoted) {
  std::string_view in = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    const char e = in[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::size_t at) {
          unsigned v = 0;
          for (std::size_t k = at; k < at + 4 && k < in.size(); ++k) v = v * 16 + hexValue(in[k]);
          return v;
        };
        unsigned cp = hex4(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < in.size() && in[i + 1] == '\\' &&
            in[i + 2] == 'u') {
          const unsigned low = hex4(i + 3);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        utf8::AppendRune(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\' and '/'
    }
  }
  return out;
}

// The key by which a member is ordered: its characters, decoded only when
// it holds an escape (decoded texts are kept in `store`).
std::string_view sortKey(std::string_view quoted, std::deque<std::string>& store) {
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  store.push_back(decodeKey(quoted));
  return store.back();
}

}  // namespace

bool Writer::RawSorted(std::string_view json_text) {
  // Scratch space kept between calls: metadata of a hundred thousand
  // resources is written one after the other.
  static thread_local std::vector<RawItem> items;
  static thread_local std::vector<std::pair<std::string_view, std::size_t>> members;
  static thread_local std::deque<std::string> decoded;
  if (!RawScanner(json_text, items).Run()) {
    Null();
    return false;
  }
  members.clear();
  decoded.clear();
  // Writes items[i] and what it holds. The members of the objects being
  // written are stacked in `members`, each object's above its parent's.
  auto write = [&](auto& self, std::size_t i) -> void {
    const RawItem& item = items[i];
    if (!item.key.empty()) rawKey(item.key);
    if (item.token == "[") {
      BeginArray();
      for (std::size_t j = i + 1; j < item.end; j = items[j].end) self(self, j);
      EndArray();
    } else if (item.token == "{") {
      const std::size_t base = members.size();
      for (std::size_t j = i + 1; j < item.end; j = items[j].end) {
        members.emplace_back(sortKey(items[j].key, decoded), j);
      }
      const std::size_t top = members.size();
      // By key, and members with the same key in text order.
      std::sort(members.begin() + static_cast<std::ptrdiff_t>(base),
                members.begin() + static_cast<std::ptrdiff_t>(top));
      BeginObject();
      for (std::size_t k = base; k < top; ++k) {
        // Of members with the same key, the last one in the text counts.
        if (k + 1 < top && members[k + 1].first == members[k].first) continue;
        self(self, members[k].second);
      }
      EndObject();
      members.resize(base);
    } else {
      rawValue(item.token);
    }
  };
  write(write, 0);
  return true;
}

void Writer::StringList(std::string_view key, const std::optional<std::vector<std::string>>& list) {
  Key(key);
  if (!list) {
    Null();
    return;
  }
  BeginArray();
  for (const std::string& s : *list) String(s);
  EndArray();
}

// ---- Strings -----------------------------------------------------------------

// Byte classes for AppendQuoted: 0 copies through, 1 needs an ASCII escape,
// 2 starts a multi-byte sequence that must be checked.
constexpr std::array<unsigned char, 256> kQuoteClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 1;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 2;
  return t;
}();

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  auto flush = [&] { out.append(s.substr(start, i - start)); };
  while (i < s.size()) {
    i = skipQuotedPlain(s, i);
    if (i >= s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (kQuoteClass[c] == 0) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
      }
      start = ++i;
      continue;
    }
    std::size_t n = validSequenceLength(s, i);
    if (n == 0) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // C1 controls, U+0080 to U+009F (C2 80 to C2 9F): a terminal takes
    // U+009B for the start of an escape sequence.
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      flush();
      const auto low = static_cast<unsigned char>(s[i + 1]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
      i += 2;
      start = i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush();
  out += '"';
}

std::string MaskSecrets(std::string_view document) {
  const redact::Redactor& secrets = redact::ProcessRedactor();
  if (secrets.Empty()) return std::string(document);
  std::string out;
  out.reserve(document.size());
  std::string masked;
  std::size_t pos = 0;
  for (;;) {
    // Outside strings nothing can spell a secret: the Writer writes only
    // punctuation, numbers and literals there.
    const std::size_t open = document.find('"', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = open + 1;
    while (close < document.size() && document[close] != '"') {
      close += document[close] == '\\' ? 2 : 1;
    }
    if (close >= document.size()) break;  // not the Writer's text
    out.append(document.substr(pos, open - pos));
    const std::string_view quoted = document.substr(open, close + 1 - open);
    masked.clear();
    secrets.RedactTo(masked, quoted.substr(1, quoted.size() - 2));
    if (masked.size() == quoted.size() - 2) {
      out.append(quoted);  // nothing found (a mask is never as long as a secret)
    } else {
      // Masked in the string's value and written anew, so that no mask
      // ever cuts an escape in two.
      masked.clear();
      secrets.RedactTo(masked, decodeKey(quoted));
      AppendQuoted(out, masked);
    }
    pos = close + 1;
  }
  out.append(document.substr(pos));
  return out;
}

bool PrintDocument(std::FILE* out, std::string_view document) {
  std::string text = MaskSecrets(document);
  text += '\n';
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

std::string Dump(const Value& v, int indent) {
  std::string out;
  Writer w(out, indent);
  w.Write(v);
  return out;
}

}  // namespace orvo::json
