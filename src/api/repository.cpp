/*
 * Carries out the repository calls as HTTP requests through the shared client, each on the
 * collection path or on a path built by RepositoryPath. A call passes on a client failure with a
 * prefix naming the operation, and otherwise hands the response to a decoder. Pushing and pulling
 * do more: resourceJSON turns local resources into the request body, and canonicalCatalog repairs
 * the spelling of the member names in an answer before the catalog parser sees it. Callers get the
 * service through NewRepositoryService and see only the interface.
 */
#include "api/repository.hpp"

#include <fmt/format.h>

#include "api/envelope.hpp"
#include "api/path.hpp"
#include "logging/logger.hpp"

namespace orvo::api {

namespace {

constexpr std::string_view kRepositoryWords = "repository";

// A resource as the push body carries it: its catalog form, keys ascending.
json::Value resourceJSON(const types::Resource& r) {
  // These three members are sent even when empty. The ones below are added only when they hold
  // something, so a resource without tags has no "tags" key at all instead of an empty array.
  json::Object o{{"path", r.Path}, {"name", r.Name}, {"description", r.Description}};
  if (!r.Version.empty()) o["version"] = r.Version;
  if (!r.Type.empty()) o["type"] = r.Type;
  if (!r.Category.empty()) o["category"] = r.Category;
  auto list = [](const std::vector<std::string>& items) {
    json::Array a;
    for (const std::string& s : items) a.emplace_back(s);
    return json::Value(std::move(a));
  };
  if (!r.Tags.empty()) o["tags"] = list(r.Tags);
  if (!r.Files.empty()) o["files"] = list(r.Files);
  if (!r.Metadata.empty()) o["metadata"] = r.Metadata.Object();
  return o;
}

// Member names of a catalog payload matched without regard to case, as for
// every record: the keys of the catalog, its meta and its resources (not
// those inside metadata) are renamed to the catalog's own spelling.
std::string asciiLower(std::string_view s) {
  // Only the bytes of A to Z move, by 32 ('A' 65 becomes 'a' 97), so the result does not depend on
  // the locale and the bytes of UTF-8 text stay as they are.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Rebuilds the object under the wanted names; a key that matches none of them is kept as it is.
// The names must be given in lower case, because only the key is lowered before the comparison:
// "Skills" becomes "skills". A value that is not an object is left alone.
void canonicalKeys(json::Value& v, std::initializer_list<std::string_view> names) {
  json::Object* o = v.AsObject();
  if (o == nullptr) return;
  json::Object renamed;
  for (auto& [key, member] : *o) {
    std::string name = key;
    for (std::string_view n : names) {
      if (asciiLower(key) == n) name = std::string(n);
    }
    renamed[name] = std::move(member);  // a later spelling replaces an earlier one
  }
  *o = std::move(renamed);
}

// Works from the outside in: the top-level keys come first, because the loop below recognises the
// meta object by its exact key. Each other member that is an array is treated as a list of
// resources, whatever its key, and members of other types stay unchanged.
void canonicalCatalog(json::Value& catalog) {
  canonicalKeys(catalog, {"meta", "skills", "commands", "rules", "agents", "sets", "hooks", "mcps",
                          "projects"});
  json::Object* o = catalog.AsObject();
  if (o == nullptr) return;
  for (auto& [key, member] : *o) {
    if (key == "meta") {
      canonicalKeys(member, {"version", "generated", "repo", "branch", "source"});
    } else if (json::Array* list = member.AsArray()) {
      for (json::Value& r : *list) {
        canonicalKeys(r, {"path", "name", "description", "version", "type", "category", "tags",
                          "files", "metadata"});
      }
    }
  }
}

class repositoryService final : public RepositoryService {
 public:
  repositoryService(std::shared_ptr<Client> client, std::shared_ptr<logging::Logger> logger)
      : client_(std::move(client)), logger_(std::move(logger)) {}

  Result<Repository> CreateRepository(const Context& ctx,
                                      const CreateRepositoryRequest& req) override {
    auto resp = client_->Post(ctx, "/api/v1/repositories", ToJSON(req));
    if (!resp) return Fail(Wrap(resp.error(), "failed to create repository"));
    return SingleResult(*resp, kRepositoryWords, DecodeRepository);
  }

  Result<Repository> GetRepository(const Context& ctx, std::string_view repoID) override {
    auto resp = client_->Get(ctx, RepositoryPath(repoID));
    if (!resp) return Fail(Wrap(resp.error(), "failed to get repository"));
    return SingleResult(*resp, kRepositoryWords, DecodeRepository);
  }

  Result<std::vector<Repository>> ListRepositories(const Context& ctx) override {
    auto resp = client_->Get(ctx, "/api/v1/repositories");
    if (!resp) return Fail(Wrap(resp.error(), "failed to list repositories"));
    return ListResult(*resp, DecodeRepository);
  }

  Result<types::Catalog> PullResources(const Context& ctx, std::string_view repoID) override {
    auto resp = client_->Get(ctx, RepositoryPath(repoID) + "/catalog");
    if (!resp) return Fail(Wrap(resp.error(), "failed to pull resources"));
    const json::Value* data = resp->Find("data");
    // A missing "data" and an explicit null both count as an empty catalog; a value of another
    // type, such as an array, is a parse error.
    if (data == nullptr || data->IsNull()) return types::Catalog{};
    if (!data->IsObject()) {
      return Fail(Error("failed to unmarshal catalog: the catalog is not a JSON object",
                        ErrorKind::Parse));
    }
    // The response is only read through a const pointer, so the renaming works on a copy.
    json::Value copy = *data;
    canonicalCatalog(copy);
    // The repaired value goes back to text because ParseCatalog takes text; its own checks
    // therefore apply to pulled catalogs too.
    auto catalog = types::ParseCatalog(json::Dump(copy, 0));
    if (!catalog) return Fail(Wrap(catalog.error(), "failed to unmarshal catalog"));
    return catalog;
  }

  Status PushResources(const Context& ctx, std::string_view repoID,
                       const std::vector<types::Resource>& resources) override {
    json::Array list;
    list.reserve(resources.size());
    for (const types::Resource& r : resources) list.push_back(resourceJSON(r));
    json::Value body = json::Object{{"resources", std::move(list)}};
    auto resp = client_->Post(ctx, RepositoryPath(repoID) + "/resources", body);
    if (!resp) return Fail(Wrap(resp.error(), "failed to push resources"));
    // The answer's body is not looked at, so the caller learns only that the request succeeded.
    return {};
  }

  Result<Repository> UpdateRepository(const Context& ctx, std::string_view repoID,
                                      const UpdateRepositoryRequest& req) override {
    auto resp = client_->Put(ctx, RepositoryPath(repoID), ToJSON(req));
    if (!resp) return Fail(Wrap(resp.error(), "failed to update repository"));
    return SingleResult(*resp, kRepositoryWords, DecodeRepository);
  }

 private:
  std::shared_ptr<Client> client_;
  std::shared_ptr<logging::Logger> logger_;
};

}  // namespace

std::string RepositoryPath(std::string_view repoID) {
  return "/api/v1/repositories/" + PathSegment(repoID);
}

std::unique_ptr<RepositoryService> NewRepositoryService(std::shared_ptr<Client> client,
                                                        std::shared_ptr<logging::Logger> logger) {
  return std::make_unique<repositoryService>(std::move(client), std::move(logger));
}

}  // namespace orvo::api
