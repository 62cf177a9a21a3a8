#include "presets/exchange/service.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "platform/folder_fixture.h"

namespace kivrel {
namespace {

/// Publishes a folder for each id, none of which holds anything: every download refuses them all.
class EmptyPresets final : public WebDavOperations {
public:
    explicit EmptyPresets(std::vector<std::string> ids) : ids_(std::move(ids)) {}

    PathParts preset_root() const override { return {"share", "preset"}; }
    PathParts submission_root() const override { return {"share", "custompreset"}; }

    std::vector<WebDavEntry> list_directory(const PathParts& parts) override {
        std::vector<WebDavEntry> entries;
        if (parts != preset_root()) return entries;
        for (const std::string& id : ids_) {
            entries.push_back({.name = id, .path_parts = {"share", "preset", id}, .is_collection = true});
        }
        return entries;
    }
    WebDavEntry stat(const PathParts&) override { throw WebDavNotFoundError("WebDAV 对象不存在"); }
    bool exists(const PathParts&) override { return false; }
    Bytes get_bytes(const PathParts&, std::optional<std::int64_t>) override {
        throw WebDavNotFoundError("WebDAV 对象不存在");
    }
    WebDavPutResult put_if_absent(const PathParts&, std::string_view, std::string_view) override {
        throw WebDavPermissionError("WebDAV 目录没有所需权限");
    }

private:
    std::vector<std::string> ids_;
};

class ExchangeCatalog : public InFolder {};

// Under ThreadSanitizer this also shows that the job's writes and the host's reads never race.
TEST_F(ExchangeCatalog, TheHostSeesTheRemoteIdsAndTheirRejectionsAsOnePair) {
    put("manifest.json", R"({"version": 2, "presets": []})");
    EmptyPresets server({"alpha", "beta"});
    ControllerPresetWebDavService service(server, root, {}, default_submission_identity());

    std::atomic<bool> done = false;
    std::thread job([&] {
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(service.detect_catalog({}).new_ids.size(), 2U);
            EXPECT_EQ(service.download_new_presets({}).rejected, 2);
        }
        done = true;
    });
    while (!done) {
        const ControllerPresetCatalogResult seen = service.current_catalog_result();
        EXPECT_TRUE(seen.new_ids.empty() || seen.new_ids == seen.remote_ids);
        EXPECT_TRUE(service.last_remote_ids().empty() || service.last_remote_ids().size() == 2);
    }
    job.join();
    EXPECT_EQ(service.current_catalog_result(), (ControllerPresetCatalogResult{{"alpha", "beta"}, {}}));
}

}  // namespace
}  // namespace kivrel
