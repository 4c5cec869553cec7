/*
 * Brings a scope's files and links to the exact state its lockfile pins, or refuses with a list of
 * all the problems found. Run loads the lockfile and the catalog, plan turns each lock entry into
 * files and links to check, fetch downloads what is missing or modified, write puts it on disk,
 * and report looks at the disk again. The steps share problems_, plans_ and contents_, and their
 * order matters: a problem from plan stops the run before any download, and one from fetch stops
 * it before any write. Failures while writing no longer refuse the run but end up in the report,
 * which FormatFrozen turns into text.
 */
#include "lifecycle/ci.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "assistants/assistants.hpp"
#include "install/service.hpp"
#include "util/fs.hpp"
#include "util/term.hpp"

namespace orvo::lifecycle {

namespace {

namespace stdfs = std::filesystem;

// "skill tdd-workflow 1.2.0" (the version left out when none is pinned).
std::string labelOf(std::string_view kind, std::string_view name, std::string_view version) {
  std::string s = fmt::format("{} {}", TypeOfKind(kind), term::SanitizeLine(name));
  if (!version.empty()) s += " " + term::SanitizeLine(version);
  return s;
}

// The non-empty "sha512" text of an integrity object's member key.
const std::string* sha512Of(const json::Value* integrity, const std::string& key) {
  // A null integrity, a value that is not an object, a missing key and an empty text all give
  // nullptr. The caller takes that as "no digest published" and reports no difference for it.
  const json::Object* o = integrity != nullptr ? integrity->AsObject() : nullptr;
  const std::string* text = o != nullptr ? lockfile::PinnedSHA512(*o, key) : nullptr;
  return text != nullptr && !text->empty() ? text : nullptr;
}

// Gives "1 file", but "0 files" and "2 files"; it fits only words whose plural is a bare s.
std::string plural(std::size_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// One file the run must end with.
struct wanted {
  Placed place;  // SHA512 is the digest the lockfile pins for it
  stdfs::path abs;
  // The state found while planning, before anything is written; report() derives WasInPlace from
  // it.
  FileCheck before;
  bool write = false;  // missing or modified: fetched and written
};

// One link the run must end with.
struct wantedLink {
  AliasLink link;
  stdfs::path abs;
  // Set only when nothing stands at the path; a link already in place leaves it false.
  bool make = false;
};

// One lock entry and what the run does for it.
struct planned {
  std::string kind;
  // Points into the lockfile that Run holds in a local variable, so plans_ must not be read once
  // Run has returned.
  const lockfile::LockedResource* entry = nullptr;
  std::string label;
  bool fromCatalog = false;
  std::vector<wanted> files;
  std::vector<wantedLink> links;
};

// The link's state: in place, absent (nullopt detail ""), or in the way.
enum class linkState { InPlace, Absent, InTheWay };

// symlink_status does not follow the link, so a link whose target does not exist yet still counts
// as a link. The comparison is between the stored text and target, not between resolved locations:
// an absolute link to the same folder is InTheWay when target is relative.
linkState stateOfLink(const stdfs::path& abs, const std::string& target) {
  std::error_code ec;
  const auto st = stdfs::symlink_status(abs, ec);
  // A path that cannot be examined also counts as absent; if the link then cannot be made, write()
  // records the reason.
  if (ec || st.type() == stdfs::file_type::not_found) return linkState::Absent;
  if (st.type() != stdfs::file_type::symlink) return linkState::InTheWay;
  const stdfs::path text = stdfs::read_symlink(abs, ec);
  return !ec && text == stdfs::path(target) ? linkState::InPlace : linkState::InTheWay;
}

std::string describe(const FileCheck& check) {
  switch (check.State) {
    case FileState::Intact:
      return "in place";
    case FileState::Modified:
      return "modified (its content differs from the pinned digest)";
    case FileState::Missing:
      return "missing";
    case FileState::Unchecked:
      return "no digest pinned";
    case FileState::Unreadable:
      return fmt::format("unreadable: {}", term::SanitizeLine(check.Detail));
  }
  // Reached only by a value outside the enum, as the switch returns for each named state.
  return "unknown";
}

// Keeps references to the arguments of InstallFrozen and must not outlive that call. The collected
// members are never cleared, so an object serves a single Run.
class frozenInstall {
 public:
  frozenInstall(const Context& ctx, const Scope& scope, const FrozenOptions& options,
                FrozenDeps& deps)
      : ctx_(ctx), scope_(scope), options_(options), deps_(deps) {}

  Result<FrozenReport> Run() {
    // Checked before the lockfile is read, so that a mistyped platform is reported as a usage
    // error whatever state the scope is in. The lookup's result is otherwise unused.
    for (const std::string& word : options_.Platforms) {
      auto a = assistants::ForPlatform(word);
      if (!a) return Fail(Error(a.error().Message(), ErrorKind::Usage));
    }
    auto loaded = Load(ctx_, *deps_.Lockfiles, scope_);
    if (!loaded) return Fail(loaded.error());
    // Load succeeded but found no lockfile, which is kept apart from a failure to read one by its
    // NotFound kind.
    if (!*loaded) {
      return Fail(fmt::format("no {} in {}: orvo ci installs exactly what {} pins",
                              lockfile::kFileName, scope_.Base.string(), lockfile::kFileName),
                  ErrorKind::NotFound);
    }
    const lockfile::Lockfile& lock = **loaded;

    catalog::LoadOptions opts;
    // Engages the list even when no entry comes from the catalog: the loader then receives an
    // empty list of names, not an unset option.
    opts.Names.emplace();
    for (const auto& k : lockfile::kLockedKinds) {
      for (const auto& e : lock.Resources.*k.lockedList) {
        if (e.Source == install::kCatalogSource) opts.Names->push_back(e.Name);
      }
    }
    auto catalog = deps_.Loader->Load(ctx_, opts);
    if (!catalog) return Fail(Wrap(catalog.error(), "failed to load catalog"));
    // Compares the whole lockfile once; plan() picks out the mismatches of its own entry by type
    // and name.
    const lockfile::VerificationResult verified = lockfile::Verify(lock, *catalog);

    // Every entry is planned before the first refusal, so one run shows the problems of all
    // entries and not just those of the first bad one.
    for (const auto& k : lockfile::kLockedKinds) {
      for (const auto& e : lock.Resources.*k.lockedList) {
        plan(k, e, *catalog, verified);
      }
    }
    if (!problems_.empty()) return refuse();
    fetch();
    // Content that failed to download or does not match its pin stops the run here, while the disk
    // is still untouched, even if all other files were fetched correctly.
    if (!problems_.empty()) return refuse();
    write();
    return report();
  }

 private:
  void problem(std::string text) { problems_.push_back(std::move(text)); }

  // Every problem found, as one error: nothing was written.
  std::unexpected<Error> refuse() const {
    // The message is one heading line followed by one indented line per problem, in the order they
    // were found.
    std::string msg = fmt::format("{}{} cannot be installed as pinned (nothing was written):",
                                  scope_.Shown, lockfile::kFileName);
    for (const auto& p : problems_) msg += "\n  " + p;
    return Fail(msg);
  }

  // The checks of one entry before anything is fetched, and the files and
  // links it must end with.
  void plan(const lockfile::LockedKind& k, const lockfile::LockedResource& e,
            const types::Catalog& catalog, const lockfile::VerificationResult& verified) {
    planned p{.kind = std::string(k.key),
              .entry = &e,
              .label = labelOf(k.key, e.Name, e.Version),
              .fromCatalog = e.Source == install::kCatalogSource,
              .files = {},
              .links = {}};
    const types::Resource* offered = nullptr;
    if (p.fromCatalog) {
      offered = FindInCatalog(catalog, k.key, e);
      // The search by name alone only chooses the message: a resource with the same name means the
      // catalog has moved on to another version, none means it is gone. Returning without adding a
      // plan is fine, since the recorded problem makes Run refuse.
      if (offered == nullptr) {
        const auto& list = catalog.*k.catalogList;
        auto other = std::ranges::find_if(list, [&](const auto& r) { return r.Name == e.Name; });
        if (other == list.end()) {
          problem(fmt::format("{}: no longer in the catalog", p.label));
        } else {
          problem(fmt::format("{}: the catalog now offers version {}", p.label,
                              term::SanitizeLine(other->Version)));
        }
        return;
      }
    }

    // The digest pinned for each catalog file: the integrity keys, and the
    // digests recorded for the files the install wrote.
    const Pinned recorded = Locate(scope_, k.key, e, offered);
    std::map<std::string, std::string, std::less<>> byEntry;
    std::set<std::string, std::less<>> conflicting;
    // The first digest seen for an entry stays, and the same digest again changes nothing. A
    // different one is a problem, reported once per entry: pinning aa, then bb, then cc for one
    // file keeps aa and gives a single message, because the second insert into conflicting fails.
    auto pin = [&](const std::string& entry, const std::string& digest) {
      auto [it, added] = byEntry.emplace(entry, digest);
      if (!added && it->second != digest && conflicting.insert(entry).second) {
        problem(fmt::format("{}: {} pins two different digests for {}", p.label,
                            lockfile::kFileName, term::SanitizeLine(entry)));
      }
    };
    for (const auto& [entry, value] : e.Integrity) {
      // An integrity entry without a usable sha512 is passed over here; a file that depends on it
      // is refused further down for having no digest.
      const json::Value* h = value.Find("sha512");
      const std::string* text = h != nullptr ? h->AsString() : nullptr;
      if (text != nullptr && !text->empty()) pin(entry, *text);
    }
    for (const Placed& f : recorded.Files) {
      // A file with no catalog entry cannot be matched by entry name, so its digest stays with the
      // file alone.
      if (!f.Entry.empty() && !f.SHA512.empty()) pin(f.Entry, f.SHA512);
    }

    // The catalog must publish the same digests as those pinned.
    if (offered != nullptr) {
      // Collects from two comparisons, the lockfile verification and the direct one below, which
      // also covers digests known only from recorded files. Being a set, it yields one message for
      // a file that both of them find.
      std::set<std::string, std::less<>> differing;
      for (const auto& m : verified.Mismatches) {
        if (m.Type == p.kind && m.Name == e.Name) differing.insert(m.Files.begin(), m.Files.end());
      }
      const json::Value* integrity = offered->Metadata.Find("integrity");
      for (const auto& [entry, digest] : byEntry) {
        const std::string* published = sha512Of(integrity, entry);
        if (published != nullptr && *published != digest) differing.insert(entry);
      }
      for (const auto& f : differing) {
        problem(fmt::format("{}: the catalog's digest of {} differs from the one {} pins", p.label,
                            term::SanitizeLine(f), lockfile::kFileName));
      }
    }

    Pinned located;
    if (options_.Platforms.empty()) {
      located = recorded;
    } else {
      // The recorded files describe the earlier install, so the copy drops them and is located by
      // the requested platforms instead. Digests for the new paths then come from byEntry, which
      // was filled from the unchanged entry.
      lockfile::LockedResource moved = e;
      moved.Platforms = options_.Platforms;
      moved.Files.clear();
      located = Locate(scope_, k.key, moved, offered);
    }
    // Refused only when there is neither a file nor a digest; an entry with pinned digests but no
    // located file passes.
    if (located.Files.empty() && byEntry.empty()) {
      problem(fmt::format("{}: {} pins no file digests for it", p.label, lockfile::kFileName));
    }

    // Taken by value because the missing digest is filled in below, and the completed copy is what
    // the plan keeps.
    for (Placed f : located.Files) {
      if (f.SHA512.empty() && !f.Entry.empty()) {
        if (auto it = byEntry.find(f.Entry); it != byEntry.end()) f.SHA512 = it->second;
      }
      const std::string shown = term::SanitizeLine(f.Path);
      if (f.SHA512.empty()) {
        problem(fmt::format("{}: no digest pinned for {}", p.label, shown));
        continue;
      }
      // paths_ spans all entries. Two entries may share a path when they pin the same digest, and
      // write() then writes it once; with different digests no content could satisfy both.
      if (auto [it, added] = paths_.emplace(f.Path, f.SHA512); !added && it->second != f.SHA512) {
        problem(fmt::format("{}: {} is pinned with two different digests", p.label, shown));
        continue;
      }
      auto abs = PathOf(scope_, f.Path);
      if (!abs) {
        problem(fmt::format("{}: {}", p.label, term::SanitizeLine(abs.error().Message())));
        continue;
      }
      // The digest must be filled in before this call, as the file on disk is judged against the
      // one f carries.
      wanted w{.place = f, .abs = std::move(*abs), .before = CheckFile(scope_, f), .write = false};
      switch (w.before.State) {
        case FileState::Intact:
          break;
        case FileState::Missing:
        case FileState::Modified:
          // An intact file is accepted from any source, but a missing or modified one can be
          // restored only from the catalog.
          if (!p.fromCatalog) {
            problem(fmt::format("{}: {} is {} and ci does not fetch from {}", p.label, shown,
                                w.before.State == FileState::Missing ? "missing" : "modified",
                                term::SanitizeLine(e.Source)));
          } else if (f.Entry.empty()) {
            // Without an entry name there is nothing to ask the downloader for, even though the
            // digest is known.
            problem(fmt::format("{}: no catalog file is known to give {}", p.label, shown));
          } else {
            w.write = true;
          }
          break;
        case FileState::Unchecked:
        // A file whose content could not be compared is never overwritten; it stops the run
        // instead.
        case FileState::Unreadable:
          problem(fmt::format("{}: {} cannot be replaced: {}", p.label, shown,
                              term::SanitizeLine(w.before.Detail)));
          break;
      }
      p.files.push_back(std::move(w));
    }

    for (const AliasLink& l : located.Aliases) {
      auto abs = PathOf(scope_, l.Path);
      if (!abs) {
        problem(fmt::format("{}: {}", p.label, term::SanitizeLine(abs.error().Message())));
        continue;
      }
      wantedLink w{.link = l, .abs = std::move(*abs), .make = false};
      switch (stateOfLink(w.abs, l.Target)) {
        case linkState::InPlace:
          break;
        case linkState::Absent:
          w.make = true;
          break;
        // Whatever stands there, be it a file, a folder or another link, is left alone and makes
        // the run refuse.
        case linkState::InTheWay:
          problem(fmt::format("{}: {} is in the way of the link to {}", p.label,
                              term::SanitizeLine(l.Path), term::SanitizeLine(l.Target)));
          break;
      }
      p.links.push_back(std::move(w));
    }
    plans_.push_back(std::move(p));
  }

  // Every file to write, fetched once per catalog file and checked against
  // the digest the lockfile pins (never the catalog's).
  void fetch() {
    // The distinct entries, in the order first needed, fetched Jobs at once.
    std::vector<std::string> entries;
    // One catalog file may be placed at several paths, for instance once per platform; it is then
    // listed, and downloaded, once.
    std::set<std::string, std::less<>> listed;
    for (const planned& p : plans_) {
      for (const wanted& w : p.files) {
        if (w.write && listed.insert(w.place.Entry).second) entries.push_back(w.place.Entry);
      }
    }
    std::map<std::string, Result<std::string>, std::less<>> fetched;
    if (!entries.empty()) {
      // Created on first need, so a run that finds all files in place never asks for a downloader.
      if (!downloader_) downloader_ = deps_.NewDownloader();
      auto got = install::FetchAll(ctx_, *downloader_, entries, options_.Jobs);
      for (std::size_t k = 0; k < entries.size(); ++k) {
        // Relies on FetchAll returning its results in the order of entries: got[k] belongs to
        // entries[k].
        fetched.emplace(std::move(entries[k]), std::move(got[k]));
      }
    }
    // Limits the digest message to one per resource and catalog file, however many paths that file
    // goes to. The newline keeps the two parts of the key apart.
    std::set<std::string, std::less<>> reported;
    for (const planned& p : plans_) {
      for (const wanted& w : p.files) {
        if (!w.write) continue;
        auto it = contents_.find(w.place.Entry);
        if (it == contents_.end()) {
          // The first file that needs an entry moves its result out of fetched into contents_.
          // Later ones find it there, so the moved-from result is never read.
          auto content = std::move(fetched.at(w.place.Entry));
          if (!content) {
            problem(fmt::format("{}: failed to download {}: {}", p.label,
                                term::SanitizeLine(w.place.Entry),
                                term::SanitizeLine(content.error().Message())));
            // Remembers the failure, so that other files needing the same entry are skipped and
            // one failed download gives one problem.
            contents_.emplace(w.place.Entry, std::nullopt);
            continue;
          }
          it = contents_.emplace(w.place.Entry, std::move(*content)).first;
        }
        if (!it->second) continue;
        // Each file is compared with its own pin even when the content is shared, since two
        // resources may pin the same catalog file differently.
        if (Digest(*it->second) != w.place.SHA512 &&
            reported.insert(fmt::format("{}\n{}", p.label, w.place.Entry)).second) {
          problem(fmt::format("{}: the content served for {} differs from the digest {} pins",
                              p.label, term::SanitizeLine(w.place.Entry), lockfile::kFileName));
        }
      }
    }
  }

  // Must run only after fetch() has left problems_ empty: that guarantees content for each file
  // marked write, which the lookup and the dereference below depend on. A failure is noted by path
  // and the remaining files and links are still attempted.
  void write() {
    std::set<std::string, std::less<>> done;
    for (const planned& p : plans_) {
      for (const wanted& w : p.files) {
        // A path shared by two entries is written once; plan() has made sure that both pin the
        // same digest.
        if (!w.write || !done.insert(w.place.Path).second) continue;
        const std::string& content = *contents_.at(w.place.Entry);
        Status s = fs::CreateDirs(w.abs.parent_path(), 0755);
        if (s) s = fs::WriteFileAtomic(w.abs, content, 0644);
        if (!s) writeErrors_.emplace(w.place.Path, s.error().Message());
      }
    }
    // Links after the files, so that each points at its folder.
    for (const planned& p : plans_) {
      for (const wantedLink& l : p.links) {
        // Looks again because an entry handled earlier in this loop may have just made the same
        // link.
        if (!l.make || stateOfLink(l.abs, l.link.Target) == linkState::InPlace) continue;
        Status s = fs::CreateDirs(l.abs.parent_path(), 0755);
        // symlink fails when something already exists at the path, so anything that appeared there
        // since planning is not replaced.
        if (s && ::symlink(l.link.Target.c_str(), l.abs.c_str()) != 0) {
          s = Fail(fmt::format("cannot link to {}: {}", l.link.Target, std::strerror(errno)),
                   ErrorKind::Io);
        }
        if (!s) writeErrors_.emplace(l.link.Path, s.error().Message());
      }
    }
  }

  // Reads the disk anew instead of trusting that the writes worked, so a file counts as in place
  // only if it matches its pin at this point.
  FrozenReport report() const {
    FrozenReport out;
    for (const planned& p : plans_) {
      FrozenResource r{.Kind = p.kind,
                       .Name = p.entry->Name,
                       .Version = p.entry->Version,
                       .Source = p.entry->Source,
                       .Files = {},
                       .Links = {}};
      for (const wanted& w : p.files) {
        FrozenFile f{.Path = w.place.Path,
                     .WasInPlace = w.before.State == FileState::Intact,
                     .Written = w.write,
                     .After = CheckFile(scope_, w.place),
                     .WriteError = {}};
        // Written starts out as what was planned and is withdrawn on an error. The lookup is by
        // path, so each resource sharing the path shows the same error.
        if (auto it = writeErrors_.find(w.place.Path); it != writeErrors_.end()) {
          f.Written = false;
          f.WriteError = it->second;
        }
        r.Files.push_back(std::move(f));
      }
      for (const wantedLink& l : p.links) {
        FrozenLink link{.Path = l.link.Path,
                        .Target = l.link.Target,
                        .Made = l.make,
                        .InPlace = stateOfLink(l.abs, l.link.Target) == linkState::InPlace,
                        .Detail = {}};
        // The recorded reason takes precedence; the general text is for a link that is wrong
        // although no error was noted.
        if (auto it = writeErrors_.find(l.link.Path); it != writeErrors_.end()) {
          link.Made = false;
          link.Detail = it->second;
        } else if (!link.InPlace) {
          link.Detail = fmt::format("not the link to {}", l.link.Target);
        }
        r.Links.push_back(std::move(link));
      }
      out.Resources.push_back(std::move(r));
    }
    return out;
  }

  const Context& ctx_;
  const Scope& scope_;
  const FrozenOptions& options_;
  FrozenDeps& deps_;
  std::vector<std::string> problems_;
  std::vector<planned> plans_;
  // Every pinned path with its digest, across entries.
  std::map<std::string, std::string, std::less<>> paths_;
  std::unique_ptr<install::Downloader> downloader_;
  // What was fetched per catalog file (nullopt: the download failed).
  std::map<std::string, std::optional<std::string>, std::less<>> contents_;
  // Why a file or link could not be written, by path.
  std::map<std::string, std::string, std::less<>> writeErrors_;
};

}  // namespace

// Judges the final state only, not who brought it about. all_of is true for an empty list, so a
// resource without files and links counts as in place.
bool FrozenResource::InPlace() const {
  return std::ranges::all_of(Files, [](const FrozenFile& f) {
           return f.After.State == FileState::Intact;
         }) &&
         std::ranges::all_of(Links, [](const FrozenLink& l) { return l.InPlace; });
}

// A report without resources is complete, again because all_of accepts an empty list.
bool FrozenReport::Complete() const {
  return std::ranges::all_of(Resources, [](const FrozenResource& r) { return r.InPlace(); });
}

Result<FrozenReport> InstallFrozen(const Context& ctx, const Scope& scope,
                                   const FrozenOptions& options, FrozenDeps deps) {
  // The temporary keeps references to these parameters, deps included, which live until Run has
  // returned its report by value.
  return frozenInstall(ctx, scope, options, deps).Run();
}

// Writes one line per resource, details below those that fell short, and a closing total. Names,
// paths and error texts pass through SanitizeLine, so none of them reaches the output as it
// stands.
std::string FormatFrozen(const FrozenReport& report) {
  std::string out;
  std::size_t files = 0, written = 0, kept = 0, badFiles = 0, links = 0, badLinks = 0;
  for (const FrozenResource& r : report.Resources) {
    const std::string label = labelOf(r.Kind, r.Name, r.Version);
    std::size_t w = 0, k = 0, bad = 0, badL = 0;
    for (const FrozenFile& f : r.Files) {
      // The final state is tested first, so a file that was written but does not match its pin
      // counts as bad, not as written. With one file kept and two written the line reads "3 files
      // (2 written, 1 already in place)".
      if (f.After.State != FileState::Intact) {
        ++bad;
      } else if (f.WasInPlace) {
        ++k;
      } else if (f.Written) {
        ++w;
      }
    }
    for (const FrozenLink& l : r.Links) badL += l.InPlace ? 0 : 1;
    files += r.Files.size();
    written += w;
    kept += k;
    badFiles += bad;
    links += r.Links.size();
    badLinks += badL;
    if (bad == 0 && badL == 0) {
      out += fmt::format("\u2713 {}: {} ({} written, {} already in place)\n", label,
                         plural(r.Files.size(), "file"), w, k);
      continue;
    }
    std::vector<std::string> what;
    // With one of three files and one of two links wrong, the parts join to "1 of 3 files and 1 of
    // 2 links not in place".
    if (bad > 0) what.push_back(fmt::format("{} of {}", bad, plural(r.Files.size(), "file")));
    if (badL > 0) what.push_back(fmt::format("{} of {}", badL, plural(r.Links.size(), "link")));
    out += fmt::format("\u2717 {}: {} not in place\n", label, fmt::join(what, " and "));
    for (const FrozenFile& f : r.Files) {
      if (f.After.State == FileState::Intact) continue;
      // A write error explains more than the state it left behind, so it is shown in place of
      // "missing" or "modified".
      const std::string why = f.WriteError.empty()
                                  ? describe(f.After)
                                  : "not written: " + term::SanitizeLine(f.WriteError);
      out += fmt::format("  - {}: {}\n", term::SanitizeLine(f.Path), why);
    }
    for (const FrozenLink& l : r.Links) {
      if (l.InPlace) continue;
      out += fmt::format("  - {}: {}\n", term::SanitizeLine(l.Path), term::SanitizeLine(l.Detail));
    }
  }
  // Links decide between the two closing lines, but the success line counts only resources and
  // files.
  if (badFiles == 0 && badLinks == 0) {
    out += fmt::format("\u2713 {} in place: {} ({} written, {} already in place)\n",
                       plural(report.Resources.size(), "resource"), plural(files, "file"), written,
                       kept);
  } else {
    std::vector<std::string> what;
    if (badFiles > 0) {
      what.push_back(
          fmt::format("{} of {} pinned {}", badFiles, files, files == 1 ? "file" : "files"));
    }
    if (badLinks > 0) what.push_back(fmt::format("{} of {}", badLinks, plural(links, "link")));
    out += fmt::format("\u2717 {} not in place\n", fmt::join(what, " and "));
  }
  return out;
}

}  // namespace orvo::lifecycle
