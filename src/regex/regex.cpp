#include "regex/regex.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <cstring>

#include "util/utf8.hpp"

namespace orvo::regex {

struct Regex::Impl {
  explicit Impl(std::string_view pattern, const RE2::Options& options)
      : re(re2::StringPiece(pattern.data(), pattern.size()), options) {}
  RE2 re;
};

namespace {

RE2::Options MakeOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_posix_syntax(false);  // Perl classes, \b, non-greedy repetition
  o.set_longest_match(false);  // leftmost-first, as Perl and RE2 syntax define it
  return o;
}

// The text as RE2 is shown it. RE2 matches no character at a byte that is
// not valid UTF-8, so `.` or `[\s\S]` would stop there; such bytes are shown
// as DEL instead, one for one, which every class matches that matches one
// character that is neither a letter, a digit nor space. Offsets stay those
// of the original text.
struct Haystack {
  std::string copy;
  std::string_view view;
};

Haystack Prepare(std::string_view text) {
  Haystack h{{}, text};
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain ASCII, eight bytes at a time.
    std::uint64_t word = 0;
    if (i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8::ValidSequenceLength(text.substr(i));
    if (len == 0) {
      if (h.copy.empty()) h.copy.assign(text);
      h.copy[i] = '\x7f';
      ++i;
    } else {
      i += len;
    }
  }
  if (!h.copy.empty()) h.view = h.copy;
  return h;
}

// The match at or after pos in hay (a Prepare of text), as views of text.
std::optional<Match> MatchAt(const RE2& re, std::string_view text, std::string_view hay,
                             std::size_t pos) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(n));
  re2::StringPiece whole(hay.data(), hay.size());
  if (!re.Match(whole, pos, hay.size(), RE2::UNANCHORED, pieces.data(), n)) return std::nullopt;
  Match m;
  m.groups.reserve(pieces.size());
  for (const auto& p : pieces) {
    if (p.data() == nullptr) {
      m.groups.emplace_back(std::nullopt);
    } else {
      m.groups.emplace_back(text.substr(static_cast<std::size_t>(p.data() - hay.data()), p.size()));
    }
  }
  m.begin = static_cast<std::size_t>(pieces[0].data() - hay.data());
  m.end = m.begin + pieces[0].size();
  return m;
}

// Width of the character at `pos` (1 for an invalid byte).
std::size_t StepAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 1;
  return utf8::DecodeRune(text, pos).length;
}

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern) {
  auto impl = std::make_shared<Impl>(pattern, MakeOptions());
  if (!impl->re.ok()) {
    return Fail(impl->re.error());
  }
  return Regex(std::move(impl));
}

bool Regex::Search(std::string_view text) const {
  const Haystack hay = Prepare(text);
  return RE2::PartialMatch(re2::StringPiece(hay.view.data(), hay.view.size()), impl_->re);
}

std::optional<Match> Regex::Find(std::string_view text) const {
  const Haystack hay = Prepare(text);
  return MatchAt(impl_->re, text, hay.view, 0);
}

std::vector<Match> Regex::FindAll(std::string_view text) const {
  std::vector<Match> out;
  const Haystack hay = Prepare(text);
  std::size_t pos = 0;
  std::optional<std::size_t> prevEnd;
  while (pos <= text.size()) {
    auto m = MatchAt(impl_->re, text, hay.view, pos);
    if (!m) break;
    bool accept = true;
    if (m->end == pos) {
      // Empty match here: drop it when it touches the previous match, and
      // step over one character either way.
      if (prevEnd && m->begin == *prevEnd) accept = false;
      pos += StepAt(text, pos);
    } else {
      pos = m->end;
    }
    prevEnd = m->end;
    if (accept) out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::ReplaceAll(std::string_view text,
                              const std::function<std::string(const Match&)>& replace) const {
  std::string out;
  std::size_t last = 0;
  for (const Match& m : FindAll(text)) {
    out.append(text.substr(last, m.begin - last));
    out.append(replace(m));
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

int Regex::Groups() const { return impl_->re.NumberOfCapturingGroups(); }

}  // namespace orvo::regex
