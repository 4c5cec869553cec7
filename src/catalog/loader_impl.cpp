#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <set>
#include <unordered_map>
#include <string_view>

#include "catalog/loader.hpp"
#include "catalog/validators.hpp"
#include "catalogindex/index.hpp"
#include "envconfig/envconfig.hpp"
#include "json/buffer.hpp"
#include "json/stream.hpp"
#include "search/index.hpp"
#include "search/prepared.hpp"
#include "util/dir.hpp"
#include "util/fs.hpp"

namespace orvo::catalog {

namespace {

// Resources read on one thread, written on another: the reader copies each
// into a batch and queues full batches; the writer works through the queue
// and hands emptied batches back, or on to a second thread that does more
// with the same copies (`then`) and hands them back. A few batches in flight
// smooth out the pace of every side. The first failure of either stops the
// writing and is returned to the reader at its next hand-over.
class WriterThread {
 public:
  using Write = std::function<Status(std::size_t list, const types::Resource&)>;
  explicit WriterThread(Write write, Write then = nullptr)
      : write_(std::move(write)), then_(std::move(then)), batches_(kBatches) {
    for (auto& b : batches_) {
      b.slots.resize(kBatchSize);
      free_.push_back(&b);
    }
    thread_ = std::thread([this] { run(); });
    if (then_) second_ = std::thread([this] { runThen(); });
  }
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread() { (void)Finish(); }

  Status Add(std::size_t list, const types::Resource& r) {
    if (filling_ == nullptr) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return !free_.empty(); });
      if (!failure_) return failure_;
      filling_ = free_.back();
      free_.pop_back();
      filling_->used = 0;
    }
    Slot& slot = filling_->slots[filling_->used++];
    slot.list = list;
    slot.r.Metadata = types::Metadata();  // drops its view of the text before the text changes
    slot.r.Path = r.Path;
    slot.r.Name = r.Name;
    slot.r.Description = r.Description;
    slot.r.Version = r.Version;
    slot.r.Type = r.Type;
    slot.r.Category = r.Category;
    slot.r.Tags = r.Tags;
    slot.r.Files = r.Files;
    if (!r.Metadata.empty()) {
      const std::string_view text = r.Metadata.Text();
      if (text.empty()) {
        slot.r.Metadata = r.Metadata;  // built in code: copied whole
      } else {
        slot.text->assign(text);
        slot.r.Metadata = types::Metadata(slot.text, 0, slot.text->size());
      }
    }
    if (filling_->used == kBatchSize) queue();
    return {};
  }

  // Queues what is left, waits until all is written, and stops the writer;
  // its first failure, if any.
  Status Finish() {
    if (!thread_.joinable()) return failure_;
    if (filling_ != nullptr) queue();
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (second_.joinable()) {
      {
        std::lock_guard lock(m_);
        firstDone_ = true;
      }
      cv_.notify_all();
      second_.join();
    }
    return failure_;
  }

 private:
  static constexpr std::size_t kBatches = 8;
  static constexpr std::size_t kBatchSize = 128;
  struct Slot {
    std::size_t list = 0;
    types::Resource r;
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
  };
  struct Batch {
    std::vector<Slot> slots;
    std::size_t used = 0;
  };

  void queue() {
    {
      std::lock_guard lock(m_);
      full_.push_back(filling_);
    }
    filling_ = nullptr;
    cv_.notify_all();
  }

  void run() {
    for (;;) {
      Batch* b = nullptr;
      Status s;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !full_.empty() || done_; });
        if (full_.empty()) return;
        b = full_.front();
        full_.pop_front();
        s = failure_;  // the second thread may have set it
      }
      for (std::size_t i = 0; i < b->used && s; ++i) s = write_(b->slots[i].list, b->slots[i].r);
      {
        std::lock_guard lock(m_);
        if (!s && failure_) failure_ = s;
        if (then_) {
          thenQueue_.push_back(b);
        } else {
          free_.push_back(b);
        }
      }
      cv_.notify_all();
    }
  }

  void runThen() {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !thenQueue_.empty() || firstDone_; });
        if (thenQueue_.empty()) return;
        b = thenQueue_.front();
        thenQueue_.pop_front();
      }
      Status s;
      for (std::size_t i = 0; i < b->used && s; ++i) s = then_(b->slots[i].list, b->slots[i].r);
      {
        std::lock_guard lock(m_);
        if (!s && failure_) failure_ = s;
        free_.push_back(b);
      }
      cv_.notify_all();
    }
  }

  Write write_;
  Write then_;
  std::vector<Batch> batches_;
  Batch* filling_ = nullptr;  // the reader's
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Batch*> free_;
  std::deque<Batch*> full_;
  std::deque<Batch*> thenQueue_;  // written, for the second thread (in order)
  bool done_ = false;
  bool firstDone_ = false;
  Status failure_;  // written by the writers under m_; read by the reader under m_ or after join
  std::thread thread_;
  std::thread second_;
};

// The cache read through its index when the index was made from this very
// file and reads without damage (unless skip_index), else from the JSON, after
// which the index is rewritten.
Result<types::Catalog> ReadCache(const std::filesystem::path& cache_file,
                                 const std::filesystem::path& index_file, const LoadOptions& opts,
                                 bool skip_index) {
  auto before = fs::Identify(cache_file);
  if (!before) return Fail(Wrap(before.error(), "cache file not found"));
  // The index, when it was made from this very file; any other index
  // (stale, of another format, damaged) is passed over.
  if (!skip_index) {
    if (auto index = catalogindex::Index::Open(index_file); index && index->Source() == *before) {
      auto read = opts.Names ? index->Named(*opts.Names, opts.Lists)
                             : index->ToCatalog(opts.Lists, opts.PerList);
      if (read) return read;
      // Damage met while reading: the JSON is read and the index rewritten.
    }
  }
  // Mapped rather than read: the page cache already holds a recent sync.
  auto file = fs::MappedFile::Open(cache_file);
  if (!file) return Fail(Wrap(file.error(), "cache file not found"));
  auto catalog = types::ParseCatalog(file->Data(), file->Readable());
  if (!catalog) return Fail(Wrap(catalog.error(), "failed to parse cache file"));
  // The index is rewritten for the next reader, best effort (a read-only
  // home still works), and only when the file read is the one identified
  // before: a file replaced meanwhile gets no index under a wrong name.
  if (auto after = fs::Identify(cache_file); after && *after == *before) {
    (void)catalogindex::WriteIndex(index_file, *catalog, *before);
  }
  // What the index would have handed out.
  std::set<std::string_view, std::less<>> named;
  if (opts.Names) named.insert(opts.Names->begin(), opts.Names->end());
  for (std::size_t l = 0; l < types::kCatalogLists.size(); ++l) {
    auto& list = (*catalog).*types::kCatalogLists[l].list;
    if ((opts.Lists & (1u << l)) == 0) {
      list = {};
    } else if (opts.Names) {
      std::erase_if(list, [&](const types::Resource& r) { return !named.contains(r.Name); });
    } else if (opts.PerList != 0 && list.size() > opts.PerList) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(opts.PerList), list.end());
    }
  }
  return catalog;
}

// Ranking over the index's search tables: nothing is tokenised, and only
// the resources a search returns are read from the index (each once). A
// record that fails its checks turns the rest over to the whole catalog read
// by `fallback` (from the JSON, which rewrites the index), so a search never
// comes back short or unfiltered for damage in the index.
class indexedCatalog final : public search::Prepared {
 public:
  using Fallback = std::function<Result<types::Catalog>()>;
  static Result<std::unique_ptr<search::Prepared>> Make(catalogindex::Index index, Fallback fallback) {
    auto tables = index.SearchTables();
    if (!tables) return Fail(tables.error());
    return std::unique_ptr<search::Prepared>(
        new indexedCatalog(std::move(index), *tables, std::move(fallback)));
  }

  Result<search::Results> Search(std::string_view query, const search::SearchOptions& opts) override {
    if (!whole_) {
      failure_ = {};
      search::Results out;
      for (std::size_t entry : search_.SearchEntries(query, opts)) {
        const types::Resource* r = resolve(entry);
        if (r == nullptr) break;
        out.push_back(r);
      }
      if (failure_) return out;
      auto catalog = fallback_();
      if (!catalog) return Fail(catalog.error());
      whole_ = search::Prepare(std::move(*catalog));
    }
    return whole_->Search(query, opts);
  }

 private:
  indexedCatalog(catalogindex::Index index, search::TablesView tables, Fallback fallback)
      : index_(std::move(index)),
        search_(tables, [this](std::size_t e) { return resolve(e); }),
        fallback_(std::move(fallback)) {}

  const types::Resource* resolve(std::size_t entry) {
    if (auto it = read_.find(entry); it != read_.end()) return it->second.get();
    auto r = index_.Resource(index_.RecordOfEntry(entry));
    if (!r) {
      failure_ = Fail(r.error());
      return nullptr;
    }
    return read_.emplace(entry, std::make_unique<types::Resource>(std::move(*r))).first->second.get();
  }

  catalogindex::Index index_;  // keeps the tables' bytes mapped
  search::Index search_;
  std::unordered_map<std::size_t, std::unique_ptr<types::Resource>> read_;
  Status failure_;
  Fallback fallback_;
  std::unique_ptr<search::Prepared> whole_;  // after damage: the catalog read by fallback_
};

class loader final : public CatalogLoader {
 public:
  loader(std::filesystem::path cache_dir, std::chrono::seconds ttl,
         std::unique_ptr<platform::PlatformClient> client, LoaderHooks hooks)
      : client_(std::move(client)),
        cacheDir(std::move(cache_dir)),
        cacheFile(cacheDir / "catalog.json"),
        indexFile(catalogindex::IndexPathFor(cacheFile)),
        cacheTTL(ttl),
        hooks_(std::move(hooks)) {}

  Result<types::Catalog> Load(const Context&, const LoadOptions& opts) override {
    if (opts.Force) {
      return Fail("use 'orvo catalog sync' to download the latest catalog from the platform");
    }
    auto catalog = ReadCache(cacheFile, indexFile, opts, /*skip_index=*/false);
    // The cause (missing file, bad JSON) is not reported: the advice is the same.
    if (!catalog) return Fail(notFound());
    if (auto mtime = fs::ModTime(cacheFile); mtime && !opts.Quiet) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(hooks_.now() - *mtime);
      if (age > kStaleAfter) {
        std::fputs("hint: your catalog may be outdated \u2014 run 'orvo catalog sync' to refresh\n",
                   hooks_.hints);
        std::fflush(hooks_.hints);
      }
    }
    return catalog;
  }

  Result<std::unique_ptr<search::Prepared>> LoadPrepared(const Context&) override {
    // Over the index's tables when the index is current and whole; else
    // over the whole catalog, read as Load reads it.
    bool damaged = false;
    if (auto before = fs::Identify(cacheFile)) {
      if (auto index = catalogindex::Index::Open(indexFile); index && index->Source() == *before) {
        // Read again past the index, with its own copies of the paths: the
        // ranking may outlive this loader.
        auto fallback = [cache_file = cacheFile, index_file = indexFile]() {
          return readWhole(cache_file, index_file, /*skip_index=*/true);
        };
        if (auto made = indexedCatalog::Make(std::move(*index), std::move(fallback))) return made;
        // Search tables that fail their checks: the JSON is read and the
        // index rewritten, as for any other damage.
        damaged = true;
      }
    }
    auto catalog = readWhole(cacheFile, indexFile, damaged);
    if (!catalog) return Fail(catalog.error());
    return search::Prepare(std::move(*catalog));
  }

  Result<RefreshCounts> Refresh(const Context& ctx, const RefreshOptions& opts) override {
    // The body goes to a temporary file beside the cache as it arrives, and
    // is read from there: it is never held in memory. When no such file can
    // be made, the body is held in memory and saving reports why. A sync that
    // fails leaves no cache directory it made behind.
    const bool hadDir = fs::IsDir(cacheDir);
    auto result = [&]() -> Result<RefreshCounts> {
      // The cache at hand, when it is whole, is offered by its validators.
      std::optional<CachedState> cached;
      if (!opts.Force) cached = cachedState();
      const platform::CatalogValidators have =
          cached ? cached->validators : platform::CatalogValidators{};
      auto download = fs::AtomicFile::Create(cacheFile, 0644);
      if (!download) return refreshInMemory(ctx);
      auto got = refreshThrough(ctx, *download, have, opts.Progress);
      if (!got || !got->Unchanged) return got;
      // Not modified: still the cache the validators were read with, or
      // (replaced meanwhile) fetched whole.
      if (auto now = cachedState(); now && now->validators == have) return now->counts;
      auto again = fs::AtomicFile::Create(cacheFile, 0644);
      if (!again) return refreshInMemory(ctx);
      return refreshThrough(ctx, *again, {}, opts.Progress);
    }();
    if (!result && !hadDir && fs::IsDir(cacheDir)) {
      std::error_code ignored;
      std::filesystem::remove(cacheDir, ignored);  // only an empty directory goes
    }
    return result;
  }

 private:
  struct CachedState {
    platform::CatalogValidators validators;
    RefreshCounts counts;  // from its index, Unchanged set
  };

  // The cache, when its index names it and its validators were saved with
  // it: what a "not modified" answer stands for.
  std::optional<CachedState> cachedState() const {
    auto saved = ReadValidators(ValidatorsPathFor(cacheFile));
    if (!saved) return std::nullopt;
    auto id = fs::Identify(cacheFile);
    if (!id || !(*id == saved->Cache)) return std::nullopt;
    auto index = catalogindex::Index::Open(indexFile);
    if (!index || !(index->Source() == *id)) return std::nullopt;
    RefreshCounts c{.Skills = index->ListCount(0),
                    .Commands = index->ListCount(1),
                    .Rules = index->ListCount(2),
                    .Agents = index->ListCount(3),
                    .Total = index->ResourceCount(),
                    .Unchanged = true};
    return CachedState{std::move(saved->Validators), c};
  }

  // After a whole catalog is in place: its validators, bound to the file
  // written, or none. Best effort: without them the next sync is whole.
  void keepValidators(const platform::CatalogValidators& got) {
    if (!saved_) return;
    (void)WriteValidators(ValidatorsPathFor(cacheFile), SavedValidators{got, *saved_});
  }

  Result<RefreshCounts> refreshInMemory(const Context& ctx) {
    auto data = client_->FetchAggregatedCatalog(ctx);
    if (!data) return Fail(syncError(data.error()));
    // The body is read once into records: a body that is not a catalog is
    // reported before anything is created, and the cache, its index and the
    // counts all come from the same records.
    auto catalog = [&] {
      std::string body = std::move(*data);
      const std::size_t size = body.size();
      // Padded in place: the response usually has room for it.
      body.append(json::kPadding, '\0');
      return types::ParseCatalog(std::string_view(body.data(), size), body.size());
    }();
    if (!catalog) return Fail(Wrap(catalog.error(), "invalid catalog data received from platform"));
    auto written = saveCache(*catalog);
    if (!written) return Fail(Wrap(written.error(), "failed to save catalog"));
    keepValidators({});  // none came this way
    return indexAndCount(*catalog, *written);
  }

  // The whole catalog, for ranking (past the index when skip_index); any
  // failure reads as the cache's absence, as for Load.
  static Result<types::Catalog> readWhole(const std::filesystem::path& cache_file,
                                          const std::filesystem::path& index_file,
                                          bool skip_index) {
    auto catalog = ReadCache(cache_file, index_file, {}, skip_index);
    if (!catalog) return Fail(notFound());
    return catalog;
  }

  static Error notFound() {
    return Error("catalog not found locally. Run 'orvo catalog sync' to download it",
                 ErrorKind::NotFound);
  }

  static Error syncError(const Error& cause) {
    return Error::WithCause(
        fmt::format("failed to sync catalog: {}\n\nMake sure you are logged in: 'orvo login'",
                    cause.Message()),
        cause, cause.Kind());
  }

  // How far the reading of a downloaded body goes between two hand-backs of
  // its pages.
  static constexpr std::size_t kDiscardStep = std::size_t{4} << 20;

  // The sync through a downloaded file, read as it downloads: one pass over
  // its growing mapping, a window at a time, checks it and builds the index,
  // while another thread writes the cache in the written form, one batch of
  // resources at a time. A catalog whose parts are out of the written order
  // (which platforms do not serve) is read the long way.
  // With validators in `have`, the platform may answer "not modified"
  // instead: nothing is then put in place, and the counts say Unchanged.
  Result<RefreshCounts> refreshThrough(
      const Context& ctx, fs::AtomicFile& download, const platform::CatalogValidators& have,
      const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    auto arriving = download.MapGrowing(platform::kStreamedCatalogCap);
    if (!arriving) return refreshInMemory(ctx);
    Arrival arrival(*arriving);
    // The body is read while it downloads: the fetch runs on its own thread.
    Result<platform::CatalogFetch> fetched;
    bool refused = false;  // the fetch stopped because the reading asked it to
    std::thread fetching([&] {
      fetched = client_->StreamAggregatedCatalogIfChanged(
          ctx, have, [&](std::string_view piece) -> Status {
            if (arrival.Stopped()) {
              refused = true;
              return Fail(Error("the sync stopped reading"));
            }
            auto written = download.Write(piece);
            if (written) arrival.Add(piece.size());
            return written;
          },
          progress);
      // A "not modified" answer is no catalog: the reading finds nothing to
      // put in place.
      arrival.End(fetched.has_value() && !fetched->NotModified);
    });
    saved_.reset();
    auto result = readArriving(download, arrival);
    arrival.Stop();
    fetching.join();
    // The fetch's own failure comes first: the reading failed for want of
    // the rest of the body, or read a body the platform did not stand by.
    if (!fetched && !refused) return Fail(syncError(fetched.error()));
    if (fetched && fetched->NotModified) return RefreshCounts{.Unchanged = true};
    if (!result) return Fail(result.error());
    // Found out of order after some of the body was let go of.
    if (!*result) return refreshInMemory(ctx);
    keepValidators(fetched ? fetched->Validators : platform::CatalogValidators{});
    return **result;
  }

  // The downloaded body as it arrives, for the reading; the fetch adds to it.
  class Arrival {
   public:
    explicit Arrival(fs::GrowingMap& map) : map_(map) {}
    void Add(std::size_t n) {
      {
        std::lock_guard lock(m_);
        written_ += n;
      }
      cv_.notify_all();
    }
    // The fetch has ended; well when the whole body came as sent (a
    // transfer that breaks off or fails its encoding's check does not).
    void End(bool well) {
      {
        std::lock_guard lock(m_);
        ended_ = true;
        ended_well_ = well;
      }
      cv_.notify_all();
    }
    // After Wait has seen the end: whether the fetch ended well. Nothing is
    // put in place otherwise, however valid the bytes read so far.
    bool EndedWell() {
      std::lock_guard lock(m_);
      return ended_ && ended_well_;
    }
    // Asks the fetch to stop at its next piece.
    void Stop() {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    bool Stopped() {
      std::lock_guard lock(m_);
      return stop_;
    }
    // The body as far as known (whole pages of it until it has all come),
    // and whether it has; the first failure to map it ends it.
    std::pair<std::string_view, bool> Wait(std::size_t end) {
      const std::size_t page = fs::PageSize();
      std::size_t known = 0;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return ended_ || written_ / page * page >= end; });
        known = ended_ ? written_ : written_ / page * page;
        if (ended_) known_all_ = true;
      }
      if (!mapped_) return {text_, true};
      auto text = map_.Extend(known);
      if (!text) {
        mapped_ = Fail(text.error());
        return {text_, true};
      }
      text_ = *text;
      return {text_, known_all_};
    }
    const Status& Mapped() const { return mapped_; }

   private:
    fs::GrowingMap& map_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t written_ = 0;
    bool ended_ = false;
    bool ended_well_ = false;
    bool stop_ = false;
    // The reading's own.
    bool known_all_ = false;
    std::string_view text_;
    Status mapped_;
  };

  // The reading of refreshThrough; nullopt when the body must be fetched
  // again to be read the long way.
  Result<std::optional<RefreshCounts>> readArriving(fs::AtomicFile& download, Arrival& arrival) {
    auto saveError = [](const Error& e) {
      return Fail(Wrap(Wrap(e, "failed to write cache file"), "failed to save catalog"));
    };
    auto cache = fs::AtomicFile::Create(cacheFile, 0644);
    if (!cache) return saveError(cache.error());
    types::CatalogWriter writer([&](std::string_view piece) { return cache->Write(piece); });
    // The index is best effort: a failure to write it drops it, never the sync.
    auto index = catalogindex::IndexFile::Create(indexFile);
    bool indexing = index.has_value();
    const bool making_index = indexing;  // the reading thread may clear indexing
    if (making_index) index->Builder().TablesElsewhere();
    // The index points at the metadata in the cache rather than holding a
    // copy: the writing thread learns where each object went.
    if (making_index) index->Builder().MetadataInSource();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> metadata_spans;
    // The fields' text is never longer than the body, whose size is not
    // known before it has come: room for about as much as the last sync
    // wrote is set aside once (only what is used is ever backed by memory).
    std::size_t expected = 0;
    if (auto last = fs::Identify(cacheFile)) expected = static_cast<std::size_t>(last->size);
    expected = std::min(expected, platform::kStreamedCatalogCap);
    if (making_index) index->Builder().Reserve(0, expected, 0);
    std::array<std::size_t, types::kCatalogLists.size()> lists{};
    Status meta_written;
    // The search tables are made on a third thread, from the copies the
    // writing thread has written: the reading thread has the most to do.
    search::TablesBuilder tables;
    if (making_index) tables.Reserve(expected);
    std::size_t discarded = 0;
    WriterThread written(
        [&](std::size_t list, const types::Resource& r) {
          auto added = writer.Add(list, r);
          if (making_index) metadata_spans.push_back(writer.LastMetadata());
          return added;
        },
        making_index ? WriterThread::Write([&](std::size_t list, const types::Resource& r) {
          tables.Add(list, r);
          return Status{};
        })
                   : nullptr);
    const types::CatalogArrival text = [&](std::size_t end) { return arrival.Wait(end); };
    auto one_pass = types::ReadCatalogInWindows(
        text,
        [&](const types::CatalogMeta& meta) -> Status {
          // Before the first resource, so before the writing thread starts.
          meta_written = writer.Meta(meta);
          if (indexing) indexing = index->Builder().SetMeta(meta).has_value();
          return {};
        },
        [&](std::size_t list, types::Resource& r) -> Status {
          ++lists[list];
          if (indexing) indexing = index->Builder().Add(list, r).has_value();
          return written.Add(list, r);
        },
        [&](std::size_t offset) {
          // The download's pages behind the reading are given back as it
          // goes: the cache and the index written meanwhile reuse them, and
          // the body's share of the peak memory stays small.
          if (offset - discarded < kDiscardStep) return;
          download.Discard(offset);
          discarded = offset;
        });
    Status all_written = written.Finish();

    if (all_written && meta_written) all_written = writer.Finish();
    if (!meta_written) all_written = meta_written;
    if (!arrival.Mapped()) return Fail(Wrap(arrival.Mapped().error(), "failed to save catalog"));
    if (!one_pass) {
      // A failure to write stops the reading too: it is the cause then.
      if (!all_written) return saveError(all_written.error());
      return Fail(Wrap(one_pass.error(), "invalid catalog data received from platform"));
    }
    if (!*one_pass) {
      if (discarded > 0) return std::nullopt;
      const std::string_view body = arrival.Wait(std::string_view::npos).first;
      if (!arrival.Mapped()) return Fail(Wrap(arrival.Mapped().error(), "failed to save catalog"));
      if (!arrival.EndedWell()) return Fail(Error("the transfer did not end well"));
      auto catalog = types::ParseCatalog(body, body.size());
      if (!catalog) return Fail(Wrap(catalog.error(), "invalid catalog data received from platform"));
      auto saved = saveCache(*catalog);
      if (!saved) return Fail(Wrap(saved.error(), "failed to save catalog"));
      return indexAndCount(*catalog, *saved);
    }
    if (!all_written) return saveError(all_written.error());
    // The body and the parser's buffers are done with: the index written
    // next reuses their memory.
    download.Discard(arrival.Wait(std::string_view::npos).first.size());
    json::ReleaseStreamBuffers();
    // A body that read as a whole catalog but whose transfer then failed
    // (a short body for its Content-Length, a missing last chunk, a gzip
    // trailer that does not check) replaces nothing.
    if (!arrival.EndedWell()) return Fail(Error("the transfer did not end well"));
    // The identity of the file put in place, taken from the file itself: the
    // index names this file even when another sync replaces it at once.
    auto identity = cache->CommitSwap();
    if (!identity) return saveError(identity.error());
    saved_ = *identity;
    if (indexing) {
      index->Builder().SetTables(std::move(tables));
      index->Builder().SetMetadataSpans(std::move(metadata_spans));
      (void)index->Commit(*identity);
    }
    RefreshCounts counts{.Skills = lists[0], .Commands = lists[1], .Rules = lists[2], .Agents = lists[3]};
    for (std::size_t n : lists) counts.Total += n;
    return counts;
  }

  // Writes the index of the saved cache, best effort like any rewrite of the
  // index (a cache without one is still read, from the JSON), and counts.
  RefreshCounts indexAndCount(const types::Catalog& c, const fs::FileIdentity& saved) {
    (void)catalogindex::WriteIndex(indexFile, c, saved);
    return RefreshCounts{.Skills = c.Skills.size(),
                         .Commands = c.Commands.size(),
                         .Rules = c.Rules.size(),
                         .Agents = c.Agents.size(),
                         .Total = c.Total()};
  }

  // The identity of the file written, taken from the file itself once in
  // place, so the index names this file even when another sync replaces it
  // at once.
  Result<fs::FileIdentity> saveCache(const types::Catalog& catalog) {
    if (auto s = fs::CreateDirs(cacheDir, 0755); !s) {
      return Fail(Wrap(s.error(), "failed to create cache directory"));
    }
    // Written through a temporary file, so a failed or interrupted sync
    // leaves the previous cache whole; streamed, so a large catalog is never
    // held twice in memory.
    auto file = fs::AtomicFile::Create(cacheFile, 0644);
    if (!file) return Fail(Wrap(file.error(), "failed to write cache file"));
    auto written = types::WriteCatalogTo(catalog, [&](std::string_view piece) { return file->Write(piece); });
    if (!written) return Fail(Wrap(written.error(), "failed to write cache file"));
    auto identity = file->CommitSwap();
    if (!identity) return Fail(Wrap(identity.error(), "failed to write cache file"));
    saved_ = *identity;
    return identity;
  }

  std::unique_ptr<platform::PlatformClient> client_;
  // The identity of the cache file this sync put in place, once it has.
  std::optional<fs::FileIdentity> saved_;
  std::filesystem::path cacheDir;
  std::filesystem::path cacheFile;
  std::filesystem::path indexFile;  // the binary index beside the cache
  // Kept as the loader's state; Load judges staleness by a fixed 24 hours.
  [[maybe_unused]] std::chrono::seconds cacheTTL;
  LoaderHooks hooks_;
};

}  // namespace

std::filesystem::path getDefaultCacheDir() { return envconfig::OrvoDir(); }

std::unique_ptr<CatalogLoader> NewLoader() {
  return NewLoaderWithOptions({}, std::chrono::seconds(0), nullptr);
}

std::unique_ptr<CatalogLoader> NewLoaderWithOptions(
    std::filesystem::path cache_dir, std::chrono::seconds ttl,
    std::unique_ptr<platform::PlatformClient> client, LoaderHooks hooks) {
  if (cache_dir.empty()) cache_dir = getDefaultCacheDir();
  if (!client) client = platform::NewClient();
  if (ttl.count() == 0) ttl = kStaleAfter;
  return std::make_unique<loader>(std::move(cache_dir), ttl, std::move(client), std::move(hooks));
}

}  // namespace orvo::catalog
