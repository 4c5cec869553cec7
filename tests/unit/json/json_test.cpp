/*
 * Pins down the JSON library from both ends: the exact text it writes and what it makes of text it
 * reads. The writing tests cover string escaping, secret masking, layout and number formatting.
 * The reading tests cover two forms of a parsed document, Value and the Document with its Nodes,
 * which treat repeated keys differently. Many checks join the two directions, parsing a text and
 * dumping it again. The masking test sets a process-wide redactor and has to put it back before it
 * ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "util/redact.hpp"

namespace orvo::json {
namespace {

// AppendQuoted adds to a string it is given; starting from an empty one yields just the quoted
// form.
std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

struct EscapeCase {
  const char* name;
  std::string input;
  std::string want;
};

TEST(JsonQuoteTest, EscapesTable) {
  const std::vector<EscapeCase> cases = {
      {"plain", "hello world", R"("hello world")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"delete stays literal", "a\x7f", "\"a\x7f\""},
      {"html characters", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"C1 controls", "a\xC2\x80" "b\xC2\x9B[31m\xC2\x9F", R"("a\u0080b\u009b[31m\u009f")"},
      {"after the C1 controls", "\xC2\xA0\xC2\xBF\xC3\x80", "\"\xC2\xA0\xC2\xBF\xC3\x80\""},
      {"valid multibyte copied", "é中😀\u2027", "\"é中😀\u2027\""},
      {"encoded replacement char copied", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"invalid lead byte", "\xFF\xFE", R"("\ufffd\ufffd")"},
      {"truncated 3-byte sequence", "x\xE2\x82", R"("x\ufffd\ufffd")"},
      {"truncated sequence before ascii", "\xE2\x82y", R"("\ufffd\ufffdy")"},
      {"overlong 2-byte", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"overlong 3-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"largest code point copied", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quoted(c.input), c.want) << c.name;
  }
}

// Long strings are looked at sixteen, then eight bytes at a time: every byte
// value, in every place of such a block, of a word after the blocks and of
// the bytes after the words, is handled as it is on its own (a one-byte
// string is looked at byte by byte).
TEST(JsonQuoteTest, EveryByteInEveryPlaceOfAWord) {
  // The length 43 is two blocks of sixteen, one word of eight and three single bytes, so moving
  // the byte through all places reaches each of the three paths.
  for (int b = 0; b < 256; ++b) {
    const std::string alone = Quoted(std::string(1, static_cast<char>(b)));
    // Cuts off the surrounding quotes. A newline alone is written as four characters, quotes
    // included, and leaves the two of its escape.
    const std::string_view inner = std::string_view(alone).substr(1, alone.size() - 2);
    for (std::size_t at = 0; at < 43; ++at) {
      std::string text(43, 'a');
      text[at] = static_cast<char>(b);
      const std::string want =
          "\"" + std::string(at, 'a') + std::string(inner) + std::string(42 - at, 'a') + "\"";
      EXPECT_EQ(Quoted(text), want) << "byte " << b << " at " << at;
    }
  }
  // Strings spliced as spelled escape the same characters wherever they lie.
  for (std::size_t at = 0; at < 43; ++at) {
    // U+2027 and C2 A0 lie right beside characters that are escaped, share their lead bytes and
    // must be copied unchanged. A block scan that looked at the lead byte alone would get them
    // wrong.
    for (const auto& [c, escaped] : std::vector<std::pair<std::string, std::string>>{
             {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
             {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"}, {"\u2027", "\u2027"},
             {"\xC2\x9B", "\\u009b"}, {"\xC2\x80", "\\u0080"}, {"\xC2\xA0", "\xC2\xA0"}}) {
      std::string text = "\"" + std::string(at, 'a') + c + std::string(20, 'b') + "\"";
      std::string out;
      Writer w(out, 0);
      // The text is already a quoted string and goes through the raw path, not through
      // AppendQuoted, so the same escapes have to be shown again for it.
      ASSERT_TRUE(w.RawSorted(text));
      EXPECT_EQ(out, "\"" + std::string(at, 'a') + escaped + std::string(20, 'b') + "\"")
          << "at " << at;
    }
  }
}

// What a command prints: every string of the document with the user's
// secrets masked, in whatever spelling; the rest, and the document's
// validity, untouched.
TEST(JsonPrintTest, MaskSecretsInStringsOnly) {
  // Applies to the whole process, hence the reset right after masking: a redactor left in place
  // would reach later tests and the unmasked comparison at the end.
  redact::SetProcessRedactor(redact::Redactor({"tok/en+secret-1234", "12345678"}));
  std::string doc;
  Writer w(doc);
  w.BeginObject();
  w.Field("tok/en+secret-1234", "plain tok/en+secret-1234 end");
  // JSON inside a JSON string, with the secret's '/' and '+' written as escapes. It matches
  // neither the secret nor its plain quoted form, yet must be masked.
  w.Field("quoted", R"({"t":"tok\/en\u002Bsecret-1234"})");
  // The same digits as the second secret, but as a number. Masking it would put *** outside a
  // string and make the document invalid.
  w.Field("number", std::int64_t{12345678});
  w.Field("escaped", "x\"12345678\\y");
  w.Field("clean", "nothing \"here\" \\");
  w.EndObject();
  const std::string masked = MaskSecrets(doc);
  redact::SetProcessRedactor(redact::Redactor());
  EXPECT_EQ(masked,
            "{\n"
            "  \"***\": \"plain *** end\",\n"
            "  \"quoted\": \"{\\\"t\\\":\\\"***\\\"}\",\n"
            "  \"number\": 12345678,\n"
            "  \"escaped\": \"x\\\"***\\\\y\",\n"
            "  \"clean\": \"nothing \\\"here\\\" \\\\\"\n"
            "}");
  EXPECT_TRUE(Parse(masked).has_value());
  // No secrets: the document as it is.
  EXPECT_EQ(MaskSecrets(doc), doc);
}

// The writer puts in commas, line breaks and indents by itself, two spaces a level by default.
// Containers closed without content stay on one line as {} and [], with no break between the
// brackets.
TEST(JsonWriterTest, IndentedRecordWithEmptyContainers) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Field("a", 1);
  w.Key("b");
  w.BeginArray();
  w.String("x");
  w.BeginObject();
  w.Field("deep", true);
  w.EndObject();
  w.EndArray();
  w.Key("c");
  w.BeginObject();
  w.EndObject();
  w.Key("d");
  w.BeginArray();
  w.EndArray();
  w.Field("e", "text");
  w.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"deep\": true\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"text\"\n"
            "}");
}

// Lines are indented alike at every depth, past the usual ones too.
TEST(JsonWriterTest, DeepNestingIsIndentedAtEveryDepth) {
  for (int indent : {2, 4}) {
    std::string out;
    Writer w(out, indent);
    // The expected text is built by a loop, one line for each bracket. At indent 2 the number
    // stands behind 80 spaces, and the closing brackets step back from 78 to 0.
    constexpr int kDepth = 40;
    for (int d = 0; d < kDepth; ++d) w.BeginArray();
    w.Int(1);
    for (int d = 0; d < kDepth; ++d) w.EndArray();
    std::string want;
    for (int d = 0; d < kDepth; ++d) want += std::string(d * indent, ' ') + "[\n";
    want += std::string(kDepth * indent, ' ') + "1";
    for (int d = kDepth - 1; d >= 0; --d) want += "\n" + std::string(d * indent, ' ') + "]";
    EXPECT_EQ(out, want) << "indent " << indent;
  }
}

TEST(JsonWriterTest, CompactForm) {
  std::string out;
  // An indent of 0 drops the line breaks and also the blank after the colon.
  Writer w(out, 0);
  w.BeginObject();
  w.Field("a", 1);
  w.Key("b");
  w.BeginArray();
  w.String("x");
  w.Null();
  w.EndArray();
  w.Key("c");
  w.BeginObject();
  w.EndObject();
  w.Field("d", 2.5);
  w.EndObject();
  EXPECT_EQ(out, R"({"a":1,"b":["x",null],"c":{},"d":2.5})");
}

// A value need not sit in a container, and no line break is added after it.
TEST(JsonWriterTest, ScalarTopLevelValue) {
  std::string out;
  Writer w(out);
  w.String("only");
  EXPECT_EQ(out, R"("only")");
}

TEST(JsonWriterTest, FreeFormObjectsSortKeysByByteAtEveryLevel) {
  // Sorting compares bytes, not letters: "Z" (5A) comes before "a" (61), and the accented key,
  // which starts with C3, after "z". The nested object is sorted by the same rule.
  Object inner{{"zeta", 1}, {"Alpha", 2}, {"beta", 3}};
  Object outer{{"\xC3\xA9t\xC3\xA9", "non-ascii"}, {"z", Value(inner)}, {"Z", Value(Array{})},
               {"a", Value(Object{})}};
  EXPECT_EQ(Dump(Value(outer), 0),
            R"({"Z":[],"a":{},"z":{"Alpha":2,"beta":3,"zeta":1},"été":"non-ascii"})");
}

TEST(JsonWriterTest, StringListNullVersusEmpty) {
  std::string out;
  Writer w(out, 0);
  w.BeginObject();
  // A list that is not there and a list with nothing in it are kept apart for the reader: null and
  // [].
  w.StringList("absent", std::nullopt);
  w.StringList("empty", std::vector<std::string>{});
  w.StringList("full", std::vector<std::string>{"a", "<b>"});
  w.EndObject();
  EXPECT_EQ(out, R"({"absent":null,"empty":[],"full":["a","\u003cb\u003e"]})");
}

TEST(JsonWriterTest, RawIsReindentedInItsOwnKeyOrder) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("raw");
  // Embedded text is laid out again at the depth where it stands and its strings are escaped like
  // others, but "z" stays before "a", unlike the sorted objects above. Text that does not parse
  // becomes null, so the key still has a value and the document stays valid.
  w.Raw(R"({"z":[1,{}],"a":"<"})");
  w.Key("bad");
  w.Raw("{not json");
  w.EndObject();
  EXPECT_EQ(out,
            "{\n"
            "  \"raw\": {\n"
            "    \"z\": [\n"
            "      1,\n"
            "      {}\n"
            "    ],\n"
            "    \"a\": \"\\u003c\"\n"
            "  },\n"
            "  \"bad\": null\n"
            "}");
}

struct NumberCase {
  double value;
  const char* want;
};

TEST(JsonWriterTest, DoubleFormatting) {
  // Plain digits run from 1e-6 up to below 1e21; outside that range an exponent is used, so 1e20
  // is written in full and 1e21 as 1e+21. The digits are the fewest that read back as the same
  // double. NaN and the infinities have no JSON spelling and are written as null.
  const std::vector<NumberCase> cases = {
      {0.0, "0"},
      {-0.0, "0"},  // "-0" would read back as the integer 0 and write as "0"
      {1000.0, "1000"},
      {-2.0, "-2"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-0.000123, "-0.000123"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1.0000000000000002e20, "100000000000000020000"},
      {1e21, "1e+21"},
      {-1.25e300, "-1.25e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dump(Value(c.value)), c.want) << c.want;
  }
  // Kept as an integer and not as a double, or its last digits would be rounded.
  EXPECT_EQ(Dump(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonParseTest, RoundTripThroughDump) {
  // The keys are already in byte order and the '<' is already escaped, which is what allows the
  // dump to equal the input exactly. Another order would come back sorted.
  const std::string text =
      "{\n"
      "  \"arr\": [\n"
      "    1,\n"
      "    -2.5,\n"
      "    true,\n"
      "    null,\n"
      "    \"s\\u003c\\n\"\n"
      "  ],\n"
      "  \"empty\": {},\n"
      "  \"nested\": {\n"
      "    \"k\": []\n"
      "  }\n"
      "}";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(Dump(*v), text);
  auto again = Parse(Dump(*v, 0));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *v);
}

TEST(JsonParseTest, NumberKinds) {
  // The third number is one more than the largest 64-bit signed integer, so it becomes a double.
  // The last one does too, but its spelling is what the writer gives for 1e20, so it equals a
  // plain double with no text kept.
  auto v = Parse(R"([42, -9223372036854775808, 9223372036854775808, 1e2, 1.0, 100000000000000000000])");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const Array& a = *v->AsArray();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0], Value(42));
  EXPECT_EQ(a[1], Value(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(*a[2].AsDouble(), 9223372036854775808.0);
  EXPECT_EQ(*a[2].NumberText(), "9223372036854775808");
  // Spelled otherwise than the writer would write them, they keep their text.
  EXPECT_EQ(a[3], Value(Real{100.0, "1e2"}));
  EXPECT_EQ(a[4], Value(Real{1.0, "1.0"}));
  EXPECT_EQ(a[5], Value(1e20));
  // AsNumber accepts integers and doubles alike and is empty for other types.
  EXPECT_EQ(a[0].AsNumber(), 42.0);
  EXPECT_EQ(Value("x").AsNumber(), std::nullopt);
}

TEST(JsonParseTest, NumbersAreWrittenBackAsSpelled) {
  const std::string text =
      R"({"big": 12345678901234567890, "bigger": -98765432109876543210987, "one": 1.0,)"
      R"( "sci": 1E2, "plain": 2.5, "int": 7, "s": "12345678901234567890 1.0", "list": [1.50, 3]})";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  // Keys come out sorted while numbers keep their digits: 1.50, 1.0 and 1E2 are not normalised,
  // and the long integers are not rounded. Digits inside a string are left alone.
  EXPECT_EQ(Dump(*v, 0),
            R"({"big":12345678901234567890,"bigger":-98765432109876543210987,"int":7,)"
            R"("list":[1.50,3],"one":1.0,"plain":2.5,"s":"12345678901234567890 1.0","sci":1E2})");
  ASSERT_NE(v->Find("big"), nullptr);
  EXPECT_EQ(*v->Find("big")->NumberText(), "12345678901234567890");
  // 2.5 is what the writer would produce anyway, so no text is stored and the pointer is null.
  EXPECT_EQ(v->Find("plain")->NumberText(), nullptr);
  // Two integers that round to one double are told apart.
  EXPECT_NE(*Parse("12345678901234567890"), *Parse("12345678901234567891"));
  // A value keeps its spelling in comparisons too.
  EXPECT_NE(*Parse("1e2"), Value(100.0));
  EXPECT_EQ(*Parse("1e2")->AsDouble(), 100.0);
}

TEST(JsonParseTest, RepeatedKeysCanBeRefused) {
  const std::string text = R"({"a": {"k": 1, "k": 2}, "b": 3})";
  // By default the last of the repeated keys wins, without an error. Refusal looks at one object
  // at a time, so the same key in two sibling objects is accepted.
  auto lenient = Parse(text);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(*lenient->Find("a")->Find("k"), Value(2));
  auto strict = Parse(text, RepeatedKeys::Refuse);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().Kind(), ErrorKind::Parse);
  EXPECT_EQ(strict.error().Message(), "the key \"k\" appears twice in one object");
  EXPECT_TRUE(Parse(R"({"a": {"k": 1}, "b": {"k": 2}})", RepeatedKeys::Refuse).has_value());
}

TEST(JsonParseTest, InvalidUtf8BecomesReplacementCharacter) {
  // Bad bytes inside a string are repaired and not refused, one replacement character for each, as
  // in the escaping table.
  auto v = Parse("{\"k\": \"a\xFF" "b\xE2\x82\"}");
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  ASSERT_NE(v->Find("k"), nullptr);
  EXPECT_EQ(*v->Find("k")->AsString(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonParseTest, BadInputReturnsParseError) {
  // 1e400 is well formed but too large for a double. The nested brackets are balanced and are
  // refused for their depth alone, which bounds how deep a document may go. A stray FF is an error
  // here because it stands outside a string.
  const std::vector<std::string> bad = {
      "", "   ", "{\"a\":", "[1,2", "{} x", "[1] [2]", "{'a':1}", "01", "1e400", "\xFF",
      std::string(2000, '[') + std::string(2000, ']'),
  };
  for (const auto& text : bad) {
    auto v = Parse(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().Kind(), ErrorKind::Parse) << text;
    EXPECT_TRUE(v.error().Message().starts_with("invalid JSON: ")) << v.error().Message();
    // Both parsers must refuse the same texts, so code can move from one to the other without
    // accepting more.
    EXPECT_FALSE(Document::Parse(text).has_value()) << text;
  }
}

TEST(JsonValueTest, FindOnlyOnObjects) {
  Value obj(Object{{"a", 1}});
  ASSERT_NE(obj.Find("a"), nullptr);
  EXPECT_EQ(*obj.Find("a")->AsInt(), 1);
  EXPECT_EQ(obj.Find("b"), nullptr);
  // Find on something that is not an object gives a null pointer, the same answer as for a missing
  // key, so callers need not check the type first.
  EXPECT_EQ(Value(Array{Value(1)}).Find("a"), nullptr);
  EXPECT_EQ(Value().Find("a"), nullptr);
}

TEST(JsonNodeTest, Access) {
  // The key "dup" is there twice on purpose, and the last number, 2 to the 64th minus 1, does not
  // fit a signed 64-bit integer: it is typed as a double and AsInt is empty, not rounded or
  // wrapped.
  auto doc = Document::Parse(
      R"({"b": 1, "a": [true, "s", 2.5, null], "dup": 1, "dup": 2, "big": 18446744073709551615})");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  Node root = doc->Root();
  EXPECT_TRUE(root.IsObject());
  // Both "dup" members count, since nodes show the document as written. The walk below likewise
  // visits them twice and in document order.
  EXPECT_EQ(root.Size(), 5u);

  std::vector<std::string> keys;
  root.ForEachMember([&](std::string_view key, Node) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "dup", "dup", "big"}));

  EXPECT_EQ(root.Find("b")->AsInt(), 1);
  EXPECT_EQ(root.Find("b")->AsNumber(), 1.0);
  EXPECT_EQ(root.Find("dup")->AsInt(), 1);  // first match
  EXPECT_FALSE(root.Find("missing").has_value());
  EXPECT_EQ(root.Find("big")->type(), Type::Double);
  EXPECT_FALSE(root.Find("big")->AsInt().has_value());

  Node arr = *root.Find("a");
  EXPECT_EQ(arr.Size(), 4u);
  EXPECT_FALSE(arr.Find("x").has_value());
  std::vector<Type> types;
  arr.ForEachElement([&](Node n) { types.push_back(n.type()); });
  EXPECT_EQ(types, (std::vector<Type>{Type::Bool, Type::String, Type::Double, Type::Null}));
  // Fails if it is ever run: iterating elements of an object has to do nothing.
  root.ForEachElement([&](Node) { ADD_FAILURE() << "object visited as array"; });

  // Converting to a Value changes the answer for a repeated key: Find on the node gave the first,
  // 1, and on the copy it gives the last, 2.
  Value copy = root.ToValue();
  EXPECT_EQ(*copy.Find("dup"), Value(2));  // a repeated key keeps its last value
  EXPECT_EQ(*copy.Find("a"), Value(Array{true, "s", 2.5, nullptr}));
  EXPECT_EQ(arr.ToCompactText(), R"([true,"s",2.5,null])");
  EXPECT_EQ(root.Find("b")->AsString(), std::nullopt);
}

TEST(JsonNodeTest, DetachedNodesAreNull) {
  // A node without a document and the root of an empty document both read as null, so they can be
  // queried without a check.
  Node n;
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.ToCompactText(), "null");
  Document empty;
  EXPECT_TRUE(empty.Root().IsNull());
  auto doc = Document::Parse("[1]");
  ASSERT_TRUE(doc.has_value());
  // The parsed content goes along with the move, and the root taken from the new owner reads the
  // same.
  Document moved = std::move(*doc);
  EXPECT_EQ(moved.Root().ToCompactText(), "[1]");
}

}  // namespace
}  // namespace orvo::json
