/*
 * Runs HTTP requests on libcurl and follows redirects itself rather than leaving them to curl.
 * Client::Do parses the URL, then loops: each pass calls Impl::perform for a single hop, and a
 * redirect updates the URL, method, headers and body for the next pass. During a hop, curl calls
 * onHeader and onBody, which share a Transfer that enforces the body limit and sends the data to a
 * string or to the caller's sink. The callbacks can stop curl only by their return value, so they
 * record the real reason in the Transfer and perform turns it into an error. The URL helpers at
 * the end serve callers as well as the error messages, which show URLs without user information.
 */
#include "http/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace orvo::http {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Bodies of this size and more are placed on transparent huge pages: filling
// fresh memory four kilobytes at a time costs a page fault per page, which on
// virtual machines takes longer than receiving the data over loopback.
constexpr std::size_t kHugePageBody = 4 * kMiB;
constexpr const char* kProtocols = "http,https";

// curl_global_init is not thread-safe; every Client goes through here first.
void globalInit() {
  static std::once_flag once;
  // Callers arriving while the first one is still initialising wait for it to finish, so nobody
  // gets past this line with libcurl half set up.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// An empty string with room for `capacity` bytes, on huge pages when large
// (advised before anything is written to it).
constexpr std::size_t kBodySlack = 64;

std::string bodyBuffer(std::size_t capacity) {
  std::string body;
  body.reserve(capacity);
  if (body.capacity() >= kHugePageBody) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(body.data());
    // madvise needs a page-aligned start, so the range shrinks to the whole pages inside the
    // buffer: start rounds up, end rounds down. With 4096-byte pages, a start of 10000 gives
    // 12288. The result of the call is ignored because it is only a hint; the buffer works without
    // it.
    const std::uintptr_t begin = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + body.capacity()) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return body;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size check must come first: std::equal reads as many characters from b as a holds. The
  // casts matter too, since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ASCII only, whatever the locale says.
bool isAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Returns a view into the caller's characters, valid only as long as they are. Input made only of
// whitespace gives an empty view, which is how onHeader recognises the blank line that ends the
// headers.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// "GET" -> "Get": the operation word that starts every request failure.
std::string methodWord(std::string_view method) {
  std::string word(method);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    word[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return word;
}

// Fits the sentence "exceeds the ... limit": 4194304 reads "4 MiB", and 1500, not a whole number
// of MiB, reads "1500-byte".
std::string formatCap(std::size_t cap) {
  if (cap != 0 && cap % kMiB == 0) return fmt::format("{} MiB", cap / kMiB);
  return fmt::format("{}-byte", cap);
}

// One part of a parsed URL, or nothing when the part is absent.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned int flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // The text belongs to curl, so it is copied before being given back with curl_free.
  std::string value(out);
  curl_free(out);
  return value;
}

// Scheme, host and port: what decides whether credentials may travel along.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin& other) const {
    return equalsIgnoreCase(scheme, other.scheme) && equalsIgnoreCase(host, other.host) &&
           port == other.port;
  }
};

Origin originOf(CURLU* u) {
  return Origin{urlPart(u, CURLUPART_SCHEME).value_or(""), urlPart(u, CURLUPART_HOST).value_or(""),
                urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

bool isHttpScheme(std::string_view scheme) {
  return equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https");
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return equalsIgnoreCase(h.name, name); });
}

// Removes every header of that name in any letter case, so a repeated header does not survive in
// part.
void dropHeader(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return equalsIgnoreCase(h.name, name); });
}

// A header that would break the request framing or inject another header.
bool validHeader(const Header& h) {
  if (h.name.empty()) return false;
  for (const char c : h.name) {
    // Compared as unsigned so that bytes above 0x7f are not taken for negative numbers and
    // rejected as control characters. Refused are controls, space, DEL and the colon, which would
    // end the name early.
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == ':' || u == 0x7f) return false;
  }
  // The explicit length of 3 keeps the NUL in the set; built from the literal alone, the view
  // would end before it. perform passes lines to curl as C strings, so a NUL would cut the value
  // short.
  return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// State shared with the callbacks during one hop.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t cap = 0;
  bool head = false;  // a HEAD request: no body follows whatever the headers say
  std::string body;
  std::string location;
  std::vector<Header> headers;  // of the response being received
  std::size_t header_bytes = 0;
  std::optional<std::uint64_t> content_length;
  bool encoded = false;  // Content-Encoding other than identity: the length is not the body's
  bool chunked = false;  // Transfer-Encoding present: the length does not apply
  bool too_large = false;
  const std::function<orvo::Status(std::string_view)>* sink = nullptr;
  bool to_sink = false;            // this response's body goes to the sink
  std::uint64_t sunk = 0;          // bytes handed to the sink
  std::optional<orvo::Error> sink_error;

  // One transfer can bring several responses, such as an interim 100 before the final 200.
  // Everything learned from headers is cleared at each status line, so a length or Location from
  // an earlier response cannot be applied to a later one.
  void startResponse() {
    location.clear();
    headers.clear();
    header_bytes = 0;
    content_length.reset();
    encoded = false;
    chunked = false;
  }
};

// Checks the announced length once a final response's headers are complete,
// so an oversized body is refused before any of it arrives.
bool acceptHeaders(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a 2xx body goes to the sink. A redirect or an error page such as a 404 is collected in
  // body instead, so the sink never receives bytes that are not the wanted content.
  t.to_sink = t.sink != nullptr && status >= 200 && status < 300;
  // These responses carry no body, so an announced length must not lead to a refusal: a HEAD
  // answer may well state the size of a file far over the cap.
  if (status < 200 || t.head || status == 204 || status == 304) return true;
  // Here the length is missing or does not describe the bytes that will be delivered. The cap
  // still holds, because onBody checks it as data arrives.
  if (!t.content_length || t.encoded || t.chunked) return true;
  if (*t.content_length > t.cap) {
    t.too_large = true;
    return false;
  }
  // A sink takes the data piece by piece, so no buffer is set aside for it.
  if (t.to_sink) return true;
  // A little room past the announced length lets a reader pad the body in
  // place (a JSON parser reads a few bytes past the end) without a copy.
  if (t.body.empty()) t.body = bodyBuffer(static_cast<std::size_t>(*t.content_length) + kBodySlack);
  return true;
}

// curl calls this once per header line, including the status line and the blank line at the end.
// Returning anything other than n makes curl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const std::size_t n = size * count;
  const std::string_view raw(data, n);
  const std::string_view line = trim(raw);

  if (line.empty()) return acceptHeaders(t) ? n : 0;
  // A status line opens a new response, so state from the previous one goes before any of its
  // headers are read.
  if (line.starts_with("HTTP/")) {
    t.startResponse();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = trim(line.substr(0, colon));
  const std::string_view value = trim(line.substr(colon + 1));
  // A header that would exceed the budget is left out of the kept list, but a later, smaller one
  // may still fit. The checks below look at every header, so Location and the length work even
  // when they were not kept.
  if (t.header_bytes + name.size() + value.size() <= kKeptHeaderBytes) {
    t.header_bytes += name.size() + value.size();
    t.headers.push_back({std::string(name), std::string(value)});
  }
  if (equalsIgnoreCase(name, "Location")) {
    t.location = std::string(value);
  } else if (equalsIgnoreCase(name, "Content-Length")) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value has to be a number that fits. For "12, 12" parsing stops at the comma and
    // the length stays unset, leaving the cap to onBody.
    if (ec == std::errc() && end == value.data() + value.size()) t.content_length = length;
  } else if (equalsIgnoreCase(name, "Content-Encoding")) {
    if (!value.empty() && !equalsIgnoreCase(value, "identity")) t.encoded = true;
  } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
    t.chunked = true;
  }
  return n;
}

int onProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  const auto& progress = *static_cast<const std::function<void(std::uint64_t, std::uint64_t)>*>(userdata);
  // curl's counters are signed, so negative values are raised to zero before the cast, which would
  // otherwise turn them into huge numbers. The total is 0 while the size is unknown.
  progress(static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)),
           static_cast<std::uint64_t>(std::max<curl_off_t>(dltotal, 0)));
  // Zero lets the transfer go on; the progress callback has no way to cancel it.
  return 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& t = *static_cast<Transfer*>(userdata);
  const std::size_t n = size * count;
  if (t.to_sink) {
    // Subtracting from the cap avoids the overflow that sunk + n could have. sunk never exceeds
    // the cap because this test comes before each addition, so the difference cannot wrap.
    if (n > t.cap - t.sunk) {
      t.too_large = true;
      return 0;
    }
    t.sunk += n;
    // The sink's own error is kept here, because curl would report the stop only as a failed
    // write.
    if (auto s = (*t.sink)(std::string_view(data, n)); !s) {
      t.sink_error = s.error();
      return 0;
    }
    return n;
  }
  if (n > t.cap - t.body.size()) {
    t.too_large = true;
    return 0;
  }
  // Cannot exceed the cap after the test above. With a cap of 100, a capacity of 60, 50 bytes held
  // and 20 arriving, 70 are needed; doubling gives 120, which is cut to 100.
  const std::size_t needed = t.body.size() + n;
  if (needed > t.body.capacity()) {
    // Grow geometrically, but never past the cap.
    std::string grown = bodyBuffer(std::min(t.cap, std::max(needed, t.body.capacity() * 2)));
    grown.append(t.body);
    // The new buffer comes from bodyBuffer rather than from append's own growth, so a body that
    // grows large without an announced length gets huge pages as well.
    t.body.swap(grown);
  }
  t.body.append(data, n);
  return n;
}

orvo::Error requestError(std::string_view op, std::string_view url, std::string_view text,
                         ErrorKind kind) {
  return orvo::Error(fmt::format("{} \"{}\": {}", op, SanitizeUrl(url), text), kind);
}

// The outcome of one hop of an exchange.
struct Hop {
  long status = 0;
  std::string body;
  std::string location;
  std::vector<Header> headers;
};

}  // namespace

// Owns one curl easy handle and reuses it for every hop and request, which keeps connections open
// between them. Handle and error buffer are shared by all calls, so a Client can run only one
// request at a time. Copying is disabled because two owners would clean up the same handle.
struct Client::Impl {
  ClientOptions options;
  CURL* handle = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  explicit Impl(ClientOptions opts) : options(opts) {
    globalInit();
    // May be null on failure; a constructor has no Result to return, so Do checks the handle
    // before each request.
    handle = curl_easy_init();
  }
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Runs one request without following redirects. `timeout` of zero means no limit.
  orvo::Result<Hop> perform(std::string_view op, const std::string& method, const std::string& url,
                            const std::vector<Header>& headers, const std::string& body,
                            std::chrono::milliseconds timeout, const Request& req);
};

orvo::Result<Hop> Client::Impl::perform(std::string_view op, const std::string& method,
                                        const std::string& url, const std::vector<Header>& headers,
                                        const std::string& body, std::chrono::milliseconds timeout,
                                        const Request& req) {
  HeaderList list;
  auto add = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list intact, still owned by list. On success
    // the returned head includes the old entries.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    // The old pointer had to be released first: resetting while still owning it would free the
    // entries that grown contains.
    list.reset(grown);
    return true;
  };
  for (const Header& h : headers) {
    if (!validHeader(h)) {
      return std::unexpected(requestError(
          op, url, fmt::format("invalid header field \"{}\"", h.name), ErrorKind::Generic));
    }
    // "Name;" is curl's way to send a header with an empty value.
    if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return std::unexpected(requestError(op, url, "out of memory", ErrorKind::Transport));
    }
  }

  const bool head = method == "HEAD";
  // POST, PUT and PATCH go through the body path even when the body is empty, so that curl
  // announces a length of zero. Other methods do so only if there is something to send, and HEAD
  // never does.
  const bool sendBody = !head && (!body.empty() || method == "POST" || method == "PUT" ||
                                  method == "PATCH");
  // No "Expect: 100-continue" round trip, and no form content type made up by curl.
  bool ok = hasHeader(headers, "Expect") || add("Expect:");
  if (sendBody && !hasHeader(headers, "Content-Type")) ok = ok && add("Content-Type:");
  if (!ok) return std::unexpected(requestError(op, url, "out of memory", ErrorKind::Transport));

  Transfer t;
  t.handle = handle;
  // A limit set on the request wins over the client's; zero means none was set. The Transfer is
  // new for each hop, so the limit applies to every hop separately.
  t.cap = req.maxBody != 0 ? req.maxBody : options.maxBody;
  t.head = head;
  // Only a pointer is kept, which is fine because req outlives the transfer. An empty function
  // leaves it null, and the body is then collected in memory.
  if (req.sink) t.sink = &req.sink;

  curl_easy_reset(handle);  // keeps the connection cache
  errbuf[0] = '\0';
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  // Do follows redirects itself, because it must compare origins and adjust method, headers and
  // body before the next hop is sent.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  if (options.pathAsIs) curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  const std::string agent = UserAgent();
  curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  if (req.progress) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &req.progress);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  if (head) {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (sendBody) {
    // The explicit size lets the body contain NUL bytes; without it curl would measure the data
    // with strlen. POSTFIELDS does not copy, so body has to stay alive and unchanged until the
    // transfer ends.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    // POSTFIELDS has already made this a POST. For PUT and the others only the method word is
    // replaced, while the body is sent the same way.
    if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode rc = curl_easy_perform(handle);
  // The callbacks' reasons are checked before rc: when they stop a transfer, rc holds only a
  // general write error that would hide the sink's failure or the exceeded limit.
  if (t.sink_error) return std::unexpected(std::move(*t.sink_error));
  if (t.too_large) {
    return std::unexpected(requestError(
        op, url, fmt::format("response body exceeds the {} limit", formatCap(t.cap)),
        ErrorKind::Transport));
  }
  if (rc != CURLE_OK) {
    // The buffer was emptied before the transfer, so text found here belongs to this failure. It
    // is usually more precise than the fixed text for the code, which serves as the fallback.
    std::string_view text = trim(std::string_view(errbuf.data()));
    if (text.empty()) text = curl_easy_strerror(rc);
    const ErrorKind kind = rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Transport;
    return std::unexpected(requestError(op, url, text, kind));
  }

  Hop hop;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.status);
  hop.body = std::move(t.body);
  hop.location = std::move(t.location);
  hop.headers = std::move(t.headers);
  return hop;
}

std::optional<std::string_view> Response::HeaderValue(std::string_view name) const {
  // Returns the first match when a header is repeated. The view points into this Response and must
  // not outlive it. A header present with an empty value gives an empty view, unlike an absent
  // one, which gives nullopt.
  for (const Header& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(options)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl type to
// destroy it.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

orvo::Result<Response> Client::Do(const Request& req) {
  // impl_ is null once the Client has been moved from, and handle is null if curl could not create
  // one. Both cases end as an error instead of a crash.
  if (!impl_ || impl_->handle == nullptr) {
    return Fail("the HTTP client could not be initialised", ErrorKind::Transport);
  }
  std::string method = req.method.empty() ? "GET" : req.method;
  // Taken from the original method once, so errors keep naming the caller's operation: a POST
  // turned into a GET by a 303 still reports "Post".
  const std::string op = methodWord(method);

  UrlHandle current(curl_url());
  if (!current) return Fail("out of memory", ErrorKind::Transport);
  // Paths are inserted into URLs as they stand (file names may hold spaces or
  // non-ASCII bytes); curl percent-encodes what a URL cannot carry.
  const unsigned int parseFlags =
      CURLU_URLENCODE | CURLU_ALLOW_SPACE | (impl_->options.pathAsIs ? CURLU_PATH_AS_IS : 0u);
  if (const CURLUcode uc = curl_url_set(current.get(), CURLUPART_URL, req.url.c_str(), parseFlags);
      uc != CURLUE_OK) {
    return Fail(fmt::format("parse \"{}\": {}", SanitizeUrl(req.url), curl_url_strerror(uc)));
  }
  // From here on the URL is the form curl parsed and encoded, so requests, messages and the final
  // Response agree on it.
  std::string url = urlPart(current.get(), CURLUPART_URL).value_or(req.url);
  // Remembered before any redirect: later hops are compared with this origin, not with the hop
  // before them.
  const Origin first = originOf(current.get());

  const auto limit = impl_->options.timeout;
  const auto start = std::chrono::steady_clock::now();
  std::vector<Header> headers = req.headers;
  std::string body = req.body;

  for (int redirects = 0;;) {
    const std::string scheme = urlPart(current.get(), CURLUPART_SCHEME).value_or("");
    // Tested on every pass, so a redirect to another scheme such as ftp is refused as well as a
    // first URL of that kind.
    if (!isHttpScheme(scheme)) {
      return Fail(requestError(op, url, fmt::format("unsupported protocol scheme \"{}\"", scheme),
                               ErrorKind::Transport));
    }

    std::chrono::milliseconds budget{0};
    if (limit.count() > 0) {
      // The timeout covers the whole exchange, not each hop: with a limit of 30 seconds and 12
      // already spent on redirects, the next hop gets 18.
      budget = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start);
      // A spent budget must fail here, because perform reads zero as no limit at all.
      if (budget.count() <= 0) {
        return Fail(requestError(op, url, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                                 ErrorKind::Timeout));
      }
    }

    auto hop = impl_->perform(op, method, url, headers, body, budget, req);
    if (!hop) return Fail(std::move(hop.error()));
    // A redirect status without a Location leaves nowhere to go, so it is handed to the caller as
    // an ordinary response, like a 404 or any other status.
    if (!isRedirect(hop->status) || hop->location.empty()) {
      return Response{hop->status, std::move(hop->body), std::move(url), std::move(hop->headers)};
    }

    // Resolve the Location against the URL just fetched, as curl would.
    if (const CURLUcode uc =
            curl_url_set(current.get(), CURLUPART_URL, hop->location.c_str(), parseFlags);
        uc != CURLUE_OK) {
      return Fail(requestError(op, url,
                               fmt::format("failed to parse Location header \"{}\": {}",
                                           hop->location, curl_url_strerror(uc)),
                               ErrorKind::Transport));
    }
    // Set before the count is checked, so the error names the target that was not followed.
    url = urlPart(current.get(), CURLUPART_URL).value_or(hop->location);
    // With a maximum of 3, three redirects are followed and the fourth fails with "stopped after 3
    // redirects". A maximum of 0 fails on the first.
    if (redirects >= impl_->options.maxRedirects) {
      return Fail(requestError(op, url, fmt::format("stopped after {} redirects", redirects),
                               ErrorKind::Transport));
    }
    ++redirects;

    const bool seeOther = hop->status == 301 || hop->status == 302 || hop->status == 303;
    // After 301, 302 or 303 the next request is a GET without a body, so the headers describing
    // that body go too. HEAD stays HEAD, and 307 and 308 repeat the method and body unchanged.
    if (seeOther && method != "GET" && method != "HEAD") {
      method = "GET";
      body.clear();
      dropHeader(headers, "Content-Type");
      dropHeader(headers, "Content-Length");
    }
    // Credentials are for the origin they were given for: the Authorization
    // header is dropped, and a body (a password, say) that a 307 or 308 would
    // carry along is not sent to another origin at all.
    if (!(originOf(current.get()) == first)) {
      // Runs after the method change above, so a POST answered by a 302 has already lost its body
      // and may continue to the other origin; only a body that would still be sent stops here.
      if (!body.empty()) {
        return Fail(requestError(
            op, req.url,
            fmt::format("redirect to another origin (\"{}\") not followed: the request body "
                        "goes only to the origin it was sent to",
                        SanitizeUrl(url)),
            ErrorKind::Transport));
      }
      // The loop works on its own copy of the headers, so the caller's request is untouched. Once
      // dropped, the header stays away for the rest of the exchange, even if a later redirect
      // returns to the first origin.
      dropHeader(headers, "Authorization");
    }
  }
}

orvo::Result<Response> Client::Get(std::string url, std::vector<Header> headers) {
  return Do(Request{"GET", std::move(url), std::move(headers), {}});
}

// Escapes for a query string, where a space becomes "+". Everything outside letters, digits and
// "-_.~" is written byte by byte, so the result is plain ASCII: "a b&c" gives "a+b%26c", and a
// two-byte UTF-8 character gives two escapes.
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits choose the first digit and the low four the second: "&" is 0x26 and
      // becomes "%26". The unsigned value keeps the index within 0 to 15 for bytes above 0x7f.
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    }
  }
  return out;
}

// The map yields its keys in sorted order, so equal values always produce the same string. An
// empty value keeps its "=": a mapped to "1 2" and b mapped to nothing give "a=1+2&b=".
std::string EncodeQuery(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

std::optional<std::string> OriginOf(std::string_view url) {
  globalInit();
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  const Origin o = originOf(u.get());
  if (!isHttpScheme(o.scheme) || o.host.empty()) return std::nullopt;
  // Scheme and host compare without regard to ASCII case; the port is digits.
  std::string origin = o.scheme + "://" + o.host + ":" + o.port;
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  const auto oa = OriginOf(a);
  // oa is tested first because two empty optionals compare equal; without it, two unreadable URLs
  // would count as the same origin.
  return oa && oa == OriginOf(b);
}

std::string UserAgent() { return "orvo/" ORVO_VERSION; }

std::string SanitizeUrl(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0 || !isAsciiAlnum(url[0]) ||
      (url[0] >= '0' && url[0] <= '9')) {
    return std::string(url);
  }
  const bool schemeChars = std::all_of(url.begin(), url.begin() + schemeEnd, [](char c) {
    return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
  });
  if (!schemeChars) return std::string(url);

  const std::size_t authStart = schemeEnd + 3;
  // The authority ends at the first "/", "?" or "#", so an "@" later in the path or query is not
  // mistaken for the end of a password.
  std::size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string_view::npos) authEnd = url.size();
  // The last "@" is the separator: cutting at the first would leave part of a password that
  // contains one, as in "user:p@w@host".
  const auto at = url.substr(authStart, authEnd - authStart).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authStart));
  out += url.substr(authStart + at + 1);
  return out;
}

}  // namespace orvo::http
