/*
 * Runs catalog sync against servers on the local machine and checks what it prints, what it asks
 * for and what it leaves on disk. The cache is a set of files under .orvo in the home directory:
 * the catalog, its index and the validators that let a later sync ask whether anything changed.
 * Three kinds of server feed the command: one with example data, one with any body a test sets,
 * and one that sends raw bytes no HTTP library would. ORVO_API_BASE in the command's environment
 * selects the server. Tests of failures and of unchanged catalogs record the cache first and then
 * compare its bytes, or its inode and time as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/run.hpp"
#include "support/standin_env.hpp"

namespace orvo::testing {
namespace {

// The home directory lasts for the whole test, so a second sync meets the cache the first one
// left. It also serves as the working directory.
class CatalogSyncTest : public ::testing::Test {
 protected:
  // Takes the full command line, unlike a helper that adds the subcommand. The server's address
  // has to come in through env; nothing is filled in here.
  RunResult Orvo(std::vector<std::string> args, std::map<std::string, std::string> env) {
    return RunOrvo(args, {.home = home_.path(), .cwd = home_.path(), .env = std::move(env)});
  }
  std::filesystem::path Cache() const { return home_.path() / ".orvo" / "catalog.json"; }
  TempDir home_;
};

TEST_F(CatalogSyncTest, SyncsAndCounts) {
  StandInFixture standin;
  auto r = Orvo({"catalog", "sync"}, standin.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  // The total covers more than the four kinds printed: 4 + 2 + 2 + 2 is 10, and the other 4 of the
  // 14 are resources of kinds without a line of their own.
  EXPECT_EQ(r.out,
            "Syncing catalog from platform...\n"
            "\u2713 Catalog synced: 14 resources\n"
            "  Skills:   4\n"
            "  Commands: 2\n"
            "  Rules:    2\n"
            "  Agents:   2\n");
  EXPECT_EQ(r.err, "");
  struct stat st{};
  ASSERT_EQ(::stat(Cache().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner may write, others may
  // read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(Cache().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string cached = ReadFile(Cache());
  // The cache holds the catalog in its written form, indented by two spaces and with no newline at
  // the end.
  EXPECT_TRUE(cached.starts_with("{\n  \"meta\": {\n"));
  EXPECT_NE(cached.back(), '\n');
}

TEST_F(CatalogSyncTest, CountsOnlyTheFourMainKinds) {
  struct Case {
    std::string catalog;
    std::string out;
  };
  // Three sets raise the total to 3 while each of the four lines stays at 0. A catalog with
  // nothing in it prints the total alone, without the lines.
  for (const auto& c : std::vector<Case>{
           {R"({"sets":[{"name":"a"},{"name":"b"},{"name":"c"}]})",
            "\u2713 Catalog synced: 3 resources\n  Skills:   0\n  Commands: 0\n  Rules:    0\n  Agents:   0\n"},
           {"{}", "\u2713 Catalog synced: 0 resources\n"},
       }) {
    TempDir data;
    auto file = data.Write("big.json", c.catalog);
    std::filesystem::create_directories(data.path() / "platform");
    StandInFixture standin({.DataDir = data.path(), .CatalogFile = file});
    auto r = Orvo({"catalog", "sync"}, standin.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Syncing catalog from platform...\n" + c.out);
  }
}

TEST_F(CatalogSyncTest, ApiKeyFromFileIsSentAsBearer) {
  // The first sync runs without a key and is refused, which proves that the server checks it. The
  // second can then succeed only because the key was read from the file.
  StandInFixture standin({.ApiKey = "sekret"});
  auto r = Orvo({"catalog", "sync"}, standin.Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("status 401"), std::string::npos) << r.err;
  home_.Write(".orvo/api-key", "sekret");
  r = Orvo({"catalog", "sync"}, standin.Env());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CatalogSyncTest, FailuresKeepTheOldCache) {
  // One old cache goes through three failures in turn: an error status, a connection that cannot
  // be made and a body that is no catalog. It has to keep its bytes after each.
  home_.Write(".orvo/catalog.json", "{\"meta\":{\"version\":\"old\",\"generated\":\"\"}}");
  const std::string before = ReadFile(Cache());

  standin::TestServer server;
  server.Get("/api/v1/catalog", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 500;
    res.set_content("internal \x1b[31mfailure\x1b[0m", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  auto r = Orvo({"catalog", "sync"}, {{"ORVO_API_BASE", server.BaseUrl()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Syncing catalog from platform...\n");
  // The server's escape sequences are neutralised on the way to the terminal.
  EXPECT_TRUE(r.err.starts_with(
      "Error: failed to sync catalog: failed to fetch aggregated catalog: status 500, body: "
      "internal ^[[31mfailure^[[0m\n\nMake sure you are logged in: 'orvo login'\nUsage:\n  orvo catalog sync"))
      << r.err;
  EXPECT_EQ(ReadFile(Cache()), before);

  // Port 1 on the loopback address is expected to have no listener. The check stops after the URL
  // because the reason that follows comes from the system.
  r = Orvo({"catalog", "sync"}, {{"ORVO_API_BASE", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to sync catalog: failed to fetch aggregated catalog: Get "
                                "\"http://127.0.0.1:1/api/v1/catalog\": "))
      << r.err;
  EXPECT_EQ(ReadFile(Cache()), before);

  TempDir data;
  std::filesystem::create_directories(data.path() / "platform");
  // This is sound JSON whose skills value is not a list. The transfer itself succeeds, so the
  // message speaks of invalid data and not of a failed sync.
  auto notcat = data.Write("x.json", "{\"skills\": 5}");
  StandInFixture bad({.DataDir = data.path(), .CatalogFile = notcat});
  r = Orvo({"catalog", "sync"}, bad.Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: invalid catalog data received from platform: ")) << r.err;
  EXPECT_EQ(ReadFile(Cache()), before);
}

// A platform whose aggregated catalog is whatever body the test sets.
class CatalogBodyServer {
 public:
  // The handler reads the body anew for each request, so a test can call Set between two syncs
  // without starting the server again. The lock is needed because requests are handled on another
  // thread than the test's.
  CatalogBodyServer() {
    server_.Get("/api/v1/catalog", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(body_, "application/json");
    });
  }
  bool Start() { return server_.Start().has_value(); }
  void Set(std::string body) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
  }
  std::map<std::string, std::string> Env() const { return {{"ORVO_API_BASE", server_.BaseUrl()}}; }

 private:
  // Members are destroyed in reverse order, so the server goes before the lock and the body that
  // its handler uses.
  std::mutex mu_;
  std::string body_;
  standin::TestServer server_;
};

// Bodies that are not catalogs, each in one way: the sync says so, fails,
// and leaves the cache as it was, byte for byte.
TEST_F(CatalogSyncTest, RefusesBodiesThatAreNotJson) {
  const std::string cache = "{\n  \"meta\": {\n    \"version\": \"old\",\n    \"generated\": \"\"\n  }\n}";
  home_.Write(".orvo/catalog.json", cache);
  // Left open on purpose: it stops where the value of "v" belongs. A row adds a value and then
  // "}}]}", which closes the metadata, the resource, the list and the document.
  const std::string resource = R"({"name":"a","description":"","files":["f"],"metadata":{"integrity":{"f":{"sha512":"00"}},"v":)";
  struct Case {
    const char* what;
    std::string body;
  };
  // The rows with unknown keys show that parts the sync has no use for are checked too. 1.e5 lacks
  // a digit after the point, and 1e400 is past the largest double, about 1.8e308. In the last row
  // the 64 brackets sit inside the metadata object, which makes 65 levels.
  const Case cases[] = {
      {"trailing content", R"({"skills":[{"name":"a"}]} trailing)"},
      {"a second document", R"({"skills":[{"name":"a"}]}{"skills":[]})"},
      {"a bad literal in an unknown key", R"({"skills":[{"name":"a","extra":[tru]}]})"},
      {"a bad number in an unknown key", R"({"meta":{"version":"1","count":1.e5},"skills":[]})"},
      {"a bad escape in an unknown key", R"({"note":"\x41","skills":[]})"},
      {"invalid UTF-8", "{\"skills\":[{\"name\":\"caf\xe9\"}]}"},
      {"truncated", R"({"skills":[{"name":"a","description":"d"},{"name":)"},
      {"a number beyond a double in metadata", std::string(R"({"skills":[)") + resource + "1e400}}]}"},
      {"a lone surrogate in metadata", std::string(R"({"skills":[)") + resource + R"("\ud800"}}]})"},
      {"metadata nested 65 levels deep",
       std::string(R"({"skills":[)") + resource + std::string(64, '[') + std::string(64, ']') + "}}]}"},
  };
  CatalogBodyServer server;
  ASSERT_TRUE(server.Start());
  for (const auto& c : cases) {
    server.Set(c.body);
    auto r = Orvo({"catalog", "sync"}, server.Env());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "Syncing catalog from platform...\n") << c.what;
    EXPECT_TRUE(r.err.starts_with("Error: invalid catalog data received from platform: ")) << c.what << ": " << r.err;
    EXPECT_EQ(ReadFile(Cache()), cache) << c.what;
  }
  // No temporary file is left beside the cache.
  std::vector<std::string> names;
  // The old cache was written by the test and no sync has succeeded yet, so an index or validators
  // would be as wrong here as a temporary file.
  for (const auto& e : std::filesystem::directory_iterator(Cache().parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"catalog.json"});
  // The same server with a sound body replaces the cache.
  server.Set(std::string(R"({"skills":[)") + resource + "123456789012345678901234567890}}]}");
  // The number has 30 digits, more than a double can hold exactly. Finding it unchanged shows that
  // its text is carried over and not converted on the way.
  auto r = Orvo({"catalog", "sync"}, server.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(ReadFile(Cache()).find("\"v\": 123456789012345678901234567890\n"), std::string::npos)
      << ReadFile(Cache());
}

// Any body is saved in the written form, so a body already in that form is
// saved unchanged. Either way the cache and its index read the same.
TEST_F(CatalogSyncTest, ABodyInTheWrittenFormIsSavedUnchanged) {
  CatalogBodyServer server;
  ASSERT_TRUE(server.Start());
  // The body is on one line and its metadata keys are out of alphabetical order, so the first sync
  // has to lay it out anew. What it wrote is then served as the body of the second.
  server.Set(R"({"skills":[{"name":"a","metadata":{"z":1,"a":[true,null]}}],"rules":[{"name":"r"}]})");
  auto r = Orvo({"catalog", "sync"}, server.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = ReadFile(Cache());
  EXPECT_NE(written.find("\n  \"skills\": [\n"), std::string::npos) << written;
  const auto listed = Orvo({"list"}, server.Env());
  server.Set(written);
  r = Orvo({"catalog", "sync"}, server.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(Cache()), written);
  EXPECT_TRUE(std::filesystem::exists(Cache().parent_path() / "catalog.index"));
  // The list is read once with the index in place and once after it is removed, so that both ways
  // of reading are compared with the first output.
  EXPECT_EQ(Orvo({"list"}, server.Env()).out, listed.out);
  std::filesystem::remove(Cache().parent_path() / "catalog.index");
  EXPECT_EQ(Orvo({"list"}, server.Env()).out, listed.out);
}

// A body that is not a catalog is reported before anything is done in the
// cache directory, whatever state that directory is in.
TEST_F(CatalogSyncTest, ABadBodyLeavesTheCacheDirectoryAlone) {
  CatalogBodyServer server;
  // Each half is a valid document; it is the second one that makes the body bad.
  server.Set(R"({"skills":[]} {})");
  ASSERT_TRUE(server.Start());
  const auto env = server.Env();
  const auto dir = home_.path() / ".orvo";

  auto r = Orvo({"catalog", "sync"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: invalid catalog data received from platform: ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir)) << "nothing is created for a bad body";

  // With a plain file where the directory belongs, saving cannot work. The bad body is still what
  // gets reported, which shows that the body is checked before the directory is touched.
  home_.Write(".orvo", "not a directory");
  r = Orvo({"catalog", "sync"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: invalid catalog data received from platform: ")) << r.err;

  // A good body in the same state gets as far as the directory and fails there, so the earlier
  // message did not come from a check that is never reached.
  server.Set(R"({"skills":[]})");
  r = Orvo({"catalog", "sync"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to save catalog: failed to create cache directory: "))
      << r.err;
  EXPECT_EQ(ReadFile(dir), "not a directory");
}

// A platform that answers every request with the same raw bytes and then
// closes the connection: for answers an HTTP library would not send.
class RawAnswerServer {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads it back for Env.
  // Listening starts before the thread does, so a client that connects at once waits in the queue
  // and is not refused.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is usually blocked in accept. On Linux, shutting down the listening socket makes
  // that call fail, so serve returns and join can finish; closing the descriptor alone would not
  // wake it.
  ~RawAnswerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::map<std::string, std::string> Env() const {
    return {{"ORVO_API_BASE", "http://127.0.0.1:" + std::to_string(port_)}};
  }

 private:
  // Serves one connection at a time until accept fails, which is how the destructor ends the loop.
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The request's head, then the answer, then the end of the connection.
      std::string head;
      char buf[4096];
      // The request may arrive in pieces, so reading goes on until the blank line that ends the
      // head. It also stops when the client closes or an error occurs.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t done = 0;
      // A write may take fewer bytes than it was given, which matters for an answer of 10 MB, so
      // the rest is sent from where the last write stopped.
      while (done < answer_.size()) {
        const ssize_t n = ::write(c, answer_.data() + done, answer_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// body as a gzip stream of stored deflate blocks, with a given CRC-32.
std::string storedGzip(std::string_view body, std::uint32_t crc) {
  // The length is passed because the header contains NUL bytes, and without it the text would end
  // at the first one.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  // Appends the lowest byte first, as gzip and deflate want: le(0x1234, 2) adds 34 and then 12.
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::size_t at = 0;
  // A stored block has a 16-bit length, so it holds at most 65535 bytes: a body of 70000 becomes
  // blocks of 65535 and 4465. The test comes at the end of the loop because an empty body still
  // needs one block.
  do {
    const std::size_t n = std::min<std::size_t>(body.size() - at, 65535);
    // The lowest bit marks the last block; the zero bits after it say that the block is stored
    // without compression.
    out += static_cast<char>(at + n == body.size() ? 1 : 0);
    le(static_cast<std::uint32_t>(n), 2);
    // The length is repeated with its bits inverted, and a decoder refuses the block if the two
    // disagree. For 54 bytes the pairs are 36 00 and c9 ff.
    le(static_cast<std::uint32_t>(~n & 0xffff), 2);
    out.append(body.substr(at, n));
    at += n;
  } while (at < body.size());
  // The trailer is the checksum and then the size of the uncompressed body. The caller supplies
  // the checksum so that it can also supply a wrong one.
  le(crc, 4);
  le(static_cast<std::uint32_t>(body.size()), 4);
  return out;
}

// A whole, valid catalog that arrives over a transfer which then fails
// replaces nothing: the sync fails and the cache and its index stay as
// they were, byte for byte.
TEST_F(CatalogSyncTest, ATransferThatFailsAfterAWholeCatalogReplacesNothing) {
  CatalogBodyServer good;
  ASSERT_TRUE(good.Start());
  good.Set(R"({"meta":{"version":"old"},"skills":[{"name":"kept"}]})");
  // A real sync makes the old cache, so there is an index beside it to compare afterwards.
  ASSERT_EQ(Orvo({"catalog", "sync"}, good.Env()).status, 0);
  const auto index = Cache().parent_path() / "catalog.index";
  const std::string cacheBefore = ReadFile(Cache());
  const std::string indexBefore = ReadFile(index);

  const std::string body = R"({"meta":{"version":"new"},"skills":[{"name":"fresh"}]})";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  std::string chunk;
  {
    char size[32];
    // A chunk starts with its size in hexadecimal: the body has 54 bytes, so the line is "36". The
    // chunk of size 0 that should end the transfer is left out.
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    chunk = size + body + "\r\n";
  }
  struct Case {
    const char* name;
    std::string answer;
  };
  // In each row the new catalog arrives complete, and the fault shows only after its last byte. A
  // sync that saved the body as soon as it parsed would replace the cache here. The first row
  // promises 54 + 100 = 154 bytes and sends 54.
  const std::vector<Case> cases = {
      {"Content-Length longer than what is sent",
       head + "Content-Length: " + std::to_string(body.size() + 100) + "\r\n\r\n" + body},
      {"chunked without its last chunk", head + "Transfer-Encoding: chunked\r\n\r\n" + chunk},
      {"gzip whose CRC does not check",
       [&] {
         // The trailer claims a checksum of 0 in place of the body's own, so the decoder can
         // object only once it has handed out the whole text.
         const std::string gz = storedGzip(body, 0);
         return head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                "\r\n\r\n" + gz;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawAnswerServer server(c.answer);
    auto r = Orvo({"catalog", "sync"}, server.Env());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with("Error: failed to sync catalog: ")) << r.err;
    EXPECT_EQ(ReadFile(Cache()), cacheBefore);
    EXPECT_EQ(ReadFile(index), indexBefore);
  }
}

// The identity of a file: whether it was replaced or written.
struct Stamp {
  std::string bytes;
  // A new inode means that another file took the name, even with the same bytes; a new time means
  // that the file was written in place. Equal stamps therefore say more than equal contents.
  ino_t inode = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::filesystem::path& p) {
  struct stat st{};
  // A missing file gives an empty stamp, and two missing files compare equal. A test that needs
  // the file to exist has to check that separately.
  if (::stat(p.c_str(), &st) != 0) return {};
  return {ReadFile(p), st.st_ino,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The cache, its index and its validators.
std::vector<std::filesystem::path> CacheFiles(const std::filesystem::path& cache) {
  const auto dir = cache.parent_path();
  // Tests pick files out by position: 0 is the cache, 1 the index and 2 the validators. A change
  // of order here would change what they check.
  return {cache, dir / "catalog.index", dir / "catalog.validators"};
}

std::vector<Stamp> StampsOf(const std::vector<std::filesystem::path>& files) {
  std::vector<Stamp> out;
  for (const auto& f : files) out.push_back(StampOf(f));
  return out;
}

// Shared by the tests that use the example data, since the output has to be the same whether the
// catalog was fetched or found unchanged.
constexpr const char* kSyncedExample =
    "Syncing catalog from platform...\n"
    "\u2713 Catalog synced: 14 resources\n"
    "  Skills:   4\n"
    "  Commands: 2\n"
    "  Rules:    2\n"
    "  Agents:   2\n";

// A sync that finds the platform's catalog unchanged rewrites nothing and
// prints the same lines with the cached counts; --force fetches it whole.
TEST_F(CatalogSyncTest, AnUnchangedCatalogIsNotFetchedAgain) {
  StandInFixture standin;
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  const auto files = CacheFiles(Cache());
  const auto before = StampsOf(files);
  // Without validators from the first sync the second could not ask a conditional question, so the
  // test stops here if none were saved.
  ASSERT_FALSE(before[2].bytes.empty());

  // Drops the first sync's request, so that the count of one below shows that no full fetch
  // followed the conditional request.
  standin.server().ClearRequests();
  auto r = Orvo({"catalog", "sync"}, standin.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSyncedExample);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(StampsOf(files) == before);
  auto requests = standin.server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].HasHeader("If-None-Match"));
  EXPECT_TRUE(requests[0].HasHeader("If-Modified-Since"));
  // Nothing but the cache's own files is left in its directory.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Cache().parent_path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 3u);

  standin.server().ClearRequests();
  r = Orvo({"catalog", "sync", "--force"}, standin.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kSyncedExample);
  EXPECT_FALSE(standin.server().Requests().at(0).HasHeader("If-None-Match"));
  EXPECT_EQ(ReadFile(Cache()), before[0].bytes);
  // The bytes are the same but the inode is not: a forced sync puts a new file in place of the old
  // one and does not write into it.
  EXPECT_NE(StampOf(Cache()).inode, before[0].inode);
}

// Validators are sent only for the very cache they came with, whole with
// its index; anything else fetches the catalog whole and puts it right.
TEST_F(CatalogSyncTest, ACacheThatIsNotWholeIsFetchedWhole) {
  StandInFixture standin;
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  const auto dir = Cache().parent_path();
  const std::string cache = ReadFile(Cache());
  struct Case {
    const char* what;
    // Run just before the sync it is meant for. Each row starts from a whole cache, because the
    // previous row's sync has put it right.
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"cache changed by hand", [&] { home_.Write(".orvo/catalog.json", cache + " "); }},
      {"cache removed", [&] { std::filesystem::remove(Cache()); }},
      {"index removed", [&] { std::filesystem::remove(dir / "catalog.index"); }},
      {"index damaged", [&] { home_.Write(".orvo/catalog.index", "not an index"); }},
      {"validators damaged", [&] { home_.Write(".orvo/catalog.validators", "{\"etag\": 5}"); }},
      {"validators of another file",
       [&] {
         std::string v = ReadFile(dir / "catalog.validators");
         // The text searched for is 8 characters long, so this overwrites the first digit of the
         // recorded size: 512 would become 912. The file stays well formed but describes another
         // cache.
         v.replace(v.find("\"size\": ") + 8, 1, "9");
         home_.Write(".orvo/catalog.validators", v);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    standin.server().ClearRequests();
    auto r = Orvo({"catalog", "sync"}, standin.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSyncedExample);
    EXPECT_FALSE(standin.server().Requests().at(0).HasHeader("If-None-Match"));
    EXPECT_EQ(ReadFile(Cache()), cache);
    // Whole again: the next sync asks with validators and is answered 304.
    const Stamp whole = StampOf(Cache());
    // An untouched stamp, inode included, shows that this sync did not replace the file.
    ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
    EXPECT_TRUE(StampOf(Cache()) == whole);
  }
}

// A catalog that changed on the platform is fetched whole; a platform that
// sends no validators is asked without any, every time.
TEST_F(CatalogSyncTest, AChangedCatalogAndAPlatformWithoutValidators) {
  TempDir data;
  // Works on a copy because the test changes the platform's catalog between two syncs, and the
  // shared example must stay as it is.
  std::filesystem::copy(standin::ExampleDataDir(), data.path(),
                        std::filesystem::copy_options::recursive);
  StandInFixture standin({.DataDir = data.path()});
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  // The next sync still sends the validators of the first catalog. They no longer fit, so the
  // platform answers with the full body and the counts change.
  data.Write("platform/catalog.json", R"({"meta":{"version":"2"},"skills":[{"name":"only"}]})");
  auto r = Orvo({"catalog", "sync"}, standin.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Syncing catalog from platform...\n\u2713 Catalog synced: 1 resources\n"
            "  Skills:   1\n  Commands: 0\n  Rules:    0\n  Agents:   0\n");

  // The first sync asks with the validators the cache has; the answer has
  // none, and the validators go with the cache they named.
  StandInFixture plain({.DataDir = data.path(), .Validators = false});
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Orvo({"catalog", "sync"}, plain.Env()).status, 0);
    EXPECT_EQ(plain.server().Requests().back().HasHeader("If-None-Match"), i == 0);
    EXPECT_FALSE(std::filesystem::exists(Cache().parent_path() / "catalog.validators"));
  }
}

// Every coding the client asks for gives the very cache a plain body gives.
TEST_F(CatalogSyncTest, EveryCodingGivesTheSameCache) {
  StandInFixture plain;
  // This cache, from a body sent without a coding set by the test, is the reference for the
  // codings below.
  ASSERT_EQ(Orvo({"catalog", "sync", "--force"}, plain.Env()).status, 0);
  const std::string cache = ReadFile(Cache());
  for (const char* coding : {"gzip", "deflate", "br", "zstd", "auto"}) {
    SCOPED_TRACE(coding);
    StandInFixture standin({.Compression = coding});
    // With the cache in place the sync could be told that nothing changed, and then no coded body
    // would be decoded at all. Removing it forces a full fetch.
    std::filesystem::remove(Cache());
    auto r = Orvo({"catalog", "sync"}, standin.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSyncedExample);
    EXPECT_EQ(ReadFile(Cache()), cache);
    // The client offers every coding, and takes zstd when it may choose.
    const std::string offered = standin.server().Requests().at(0).Header("Accept-Encoding");
    for (const char* c : {"deflate", "gzip", "br", "zstd"}) {
      EXPECT_NE(offered.find(c), std::string::npos) << offered;
    }
  }
}

// The CRC-32 that gzip uses, computed bit by bit without a table. The text "123456789" gives
// cbf43926.
std::uint32_t crc32Of(std::string_view data) {
  std::uint32_t crc = 0xffffffffu;
  for (const char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
    // mixed in only when a 1 is shifted out. Unsigned arithmetic makes the wrap well defined.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Answers a platform should not send: each is an error that leaves the
// cache, its index and its validators as they were, or (two codings
// stacked) a body decoded whole.
TEST_F(CatalogSyncTest, OddAnswersLeaveTheCacheAlone) {
  StandInFixture standin;
  ASSERT_EQ(Orvo({"catalog", "sync"}, standin.Env()).status, 0);
  const auto files = CacheFiles(Cache());
  const auto before = StampsOf(files);

  const std::string body = R"({"meta":{"version":"new"},"skills":[{"name":"fresh"}]})";
  // Content-Length matches the payload, so the transfer itself is complete and the oddity named in
  // the row is what the sync has to refuse. Each header passed in has to end with its own line
  // break.
  auto answer = [](std::string headers, std::string_view payload) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + std::string(payload);
  };
  const std::string gz = storedGzip(body, crc32Of(body));
  struct Case {
    const char* what;
    std::string answer;
    std::string err;  // what the error starts with
  };
  // These count as failures of the fetch, so the message names the request and not the catalog
  // data, although two of the rows carry a valid catalog.
  const std::vector<Case> cases = {
      {"a body that does not decode", answer("Content-Encoding: gzip\r\n", "not gzip at all"),
       "Error: failed to sync catalog: failed to fetch aggregated catalog: Get "},
      {"a coding not asked for", answer("Content-Encoding: compress\r\n", body),
       "Error: failed to sync catalog: failed to fetch aggregated catalog: Get "},
      {"an ETag of 10 MB", answer("ETag: \"" + std::string(10 << 20, 'e') + "\"\r\n", body),
       "Error: failed to sync catalog: failed to fetch aggregated catalog: Get "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawAnswerServer server(c.answer);
    auto r = Orvo({"catalog", "sync"}, server.Env());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_TRUE(StampsOf(files) == before);
  }

  // A 304 to a request that named no version (the validators are gone).
  std::filesystem::remove(files[2]);
  {
    // The answer means "unchanged from the version you named", and this request named none. The
    // sync must not take it as success, even though a whole cache is there to fall back on.
    RawAnswerServer server("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n");
    auto r = Orvo({"catalog", "sync"}, server.Env());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: failed to sync catalog: failed to fetch aggregated "
                                  "catalog: status 304"))
        << r.err;
    EXPECT_TRUE(StampOf(files[0]) == before[0]);
    EXPECT_TRUE(StampOf(files[1]) == before[1]);
  }

  // Two codings stacked are both undone; a validator too long to send back
  // is not kept.
  {
    // The body is wrapped twice, and the outer checksum covers the inner stream, not the catalog.
    // The ETag of 2000 characters does not fail the sync as the one of 10 MB does; it just leads
    // to no validators file.
    RawAnswerServer server(answer("Content-Encoding: gzip, gzip\r\nETag: \"" +
                                      std::string(2000, 'e') + "\"\r\n",
                                  storedGzip(gz, crc32Of(gz))));
    auto r = Orvo({"catalog", "sync"}, server.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Syncing catalog from platform...\n\u2713 Catalog synced: 1 resources\n"
              "  Skills:   1\n  Commands: 0\n  Rules:    0\n  Agents:   0\n");
    EXPECT_NE(ReadFile(Cache()).find("\"fresh\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(files[2]));
  }
}

// On a terminal the sync shows a line of progress on standard error, taken
// away before the result; -q, CI and a dumb terminal show none, and a pipe
// never gets it.
TEST_F(CatalogSyncTest, ProgressShowsOnATerminalOnly) {
  std::string script;
  for (const char* p : {"/usr/bin/script", "/bin/script"}) {
    if (script.empty() && std::filesystem::exists(p)) script = p;
  }
  if (script.empty()) GTEST_SKIP() << "no script(1) to give orvo a terminal";
  StandInFixture standin;
  auto atTerminal = [&](const std::string& args, std::map<std::string, std::string> env) {
    auto all = standin.Env();
    // insert keeps a key that is already present, so a row can add variables but cannot replace
    // those of the server.
    all.insert(env.begin(), env.end());
    // script(1) gives the command a terminal, and its typescript goes to /dev/null. With -e it
    // returns the command's own exit status. Both of the command's output streams come back
    // through that terminal, so the progress line is looked for in out.
    return testing::Run(script, {"-qec", "'" + OrvoBinary() + "' catalog sync --force " + args, "/dev/null"},
               {.home = home_.path(), .cwd = home_.path(), .env = all});
  };
  struct Case {
    const char* what;
    std::string args;
    std::map<std::string, std::string> env;
    bool progress;
  };
  const Case cases[] = {
      {"a terminal", "", {{"TERM", "xterm"}}, true},
      {"--quiet", "--quiet", {{"TERM", "xterm"}}, false},
      {"-q", "-q", {{"TERM", "xterm"}}, false},
      {"CI", "", {{"TERM", "xterm"}, {"CI", "true"}}, false},
      {"a dumb terminal", "", {{"TERM", "dumb"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = atTerminal(c.args, c.env);
    // Where script(1) cannot provide a terminal, the first line of the sync is missing and the
    // test is skipped instead of failed.
    if (r.out.find("Syncing catalog") == std::string::npos) {
      GTEST_SKIP() << "no terminal from script(1): " << r.out << r.err;
    }
    EXPECT_EQ(r.status, 0) << r.out;
    const bool shown = r.out.find("\rDownloading catalog: ") != std::string::npos;
    EXPECT_EQ(shown, c.progress) << r.out;
    // The line is cleared before the result, which reads as it does in a pipe.
    const std::size_t result = r.out.find("\u2713 Catalog synced: 14 resources");
    ASSERT_NE(result, std::string::npos) << r.out;
    if (c.progress) {
      // The sequence moves to the start of the line and erases to its end. It is 4 characters
      // long, hence the 4 below. The last one before the result has to come after the last
      // progress text, with nothing between it and the result.
      const std::size_t cleared = r.out.rfind("\r\x1b[K", result);
      ASSERT_NE(cleared, std::string::npos) << r.out;
      EXPECT_LT(r.out.rfind("Downloading", result), cleared) << r.out;
      EXPECT_EQ(r.out.substr(cleared + 4, result - cleared - 4), "") << r.out;
    }
  }
  auto piped = Orvo({"catalog", "sync", "--force"}, standin.Env());
  // Runs without -q and still expects an empty standard error, since that stream is a pipe here.
  EXPECT_EQ(piped.err, "");
}

TEST_F(CatalogSyncTest, RejectsArguments) {
  // No server is given: the extra argument has to be refused on its own account.
  auto r = Orvo({"catalog", "sync", "extra"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: unknown command \"extra\" for \"orvo catalog sync\"\n")) << r.err;
  r = Orvo({"catalog"}, {});
  // Without a subcommand, catalog prints its help on standard output and succeeds.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  sync        Download your catalog from the platform"), std::string::npos);
}

}  // namespace
}  // namespace orvo::testing
