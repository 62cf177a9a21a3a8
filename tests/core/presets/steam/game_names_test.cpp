/*
 * Checks how a Steam game's display name is found: from the app manifests of the libraries on
 * disk, from the store's reply, and by the order of preference between these and the caller's own
 * name. The disk tests write small VDF texts into the fixture's folder and load them from the
 * SteamVR path. The store tests pass in a getter that returns a fixed body, so no request leaves
 * the process.
 */
#include "presets/steam/game_names.h"

#include "platform/folder_fixture.h"
#include "presets/mutator.h"
#include "support/text.h"

namespace kivrel {
namespace {

// The tests expect app 620 with the first name: an appid that is not a number is passed over, and
// a later name does not replace an earlier one.
const std::string app_manifest = R"("AppState" { "appid" "x" "appid"  "620" "name"  "传送门 2" "name" "other" })";

class GameNames : public InFolder {
protected:
    // The loader gets the SteamVR folder and has to find steamapps, two levels up, from it.
    LocalSteamNames local_names() const { return load_local_steam_app_names(at("Steam/steamapps/common/SteamVR")); }
};

// A body of nullopt stands for a request that brought no answer. The checks inside run only if the
// code under test really makes the request.
HttpsGet answering(std::optional<std::string> body) {
    return [body](const std::string& url, std::chrono::seconds timeout) {
        EXPECT_THAT(url, testing::AllOf(testing::StartsWith("https://"),
                                        testing::EndsWith("/api/appdetails?appids=620&l=schinese")));
        EXPECT_EQ(timeout.count(), 4);
        return body;
    };
}

TEST_F(GameNames, ComeFromEveryLibrary) {
    // The first library listed does not exist and must not keep the second from being read.
    put("Steam/steamapps/libraryfolders.vdf", R"("path" "missing" "path" ")" + path_text(at("库")) + '"');
    put("Steam/steamapps/appmanifest_620.acf", app_manifest);
    put("Steam/steamapps/appmanifest_1.acf", R"("appid" "1" "name" "earlier")");
    // App 1 is in both libraries and the later one wins. The byte FF is not valid UTF-8, so it has
    // to come out as U+FFFD.
    put("库/steamapps/appmanifest_1.acf", "\"appid\" \"1\" \"name\" \"later\xFF\"");
    put("库/steamapps/appmanifest_2.acf", R"("appid" "2")");
    // The file inside makes appmanifest_3.acf itself a folder, which matches the name pattern but
    // cannot be read as a manifest.
    put("库/steamapps/appmanifest_3.acf/a folder", "");
    put("库/steamapps/appmanifest_4.tmp", R"("appid" "4" "name" "no manifest")");
    EXPECT_EQ(local_names(), (LocalSteamNames{{"steam.app.1", "later\uFFFD"}, {"steam.app.620", "传送门 2"}}));
    EXPECT_THAT(load_local_steam_app_names(path_from("/a/b")), testing::IsEmpty());
}

TEST_F(GameNames, SurviveDamagedFiles) {
    Mutator manifests(app_manifest);
    Mutator folders(R"("libraryfolders" { "0" { "path"  "D:\\游戏\\Steam" } })");
    for (int round = 0; round < 300; ++round) {
        put("Steam/steamapps/libraryfolders.vdf", folders.next());
        // Round 0 is a long run of "name" strings with no appid; the later rounds damage the valid
        // manifest.
        put("Steam/steamapps/appmanifest_620.acf", round == 0 ? mebibyte_of(R"("name" )") : manifests.next());
        for (const auto& [key, name] : local_names()) EXPECT_TRUE(is_app_key(key) && is_utf8(name));
    }
}

TEST(StoreName, IsEmptyUnlessTheAnswerIsSound) {
    for (const char* body : {"", "\xFF", "null", "[]", R"({"620": 1})", R"({"620": {"success": true, "data": []}})",
                             R"({"620": {"success": false, "data": {"name": "x"}}})"}) {
        EXPECT_EQ(query_steam_store_name("steam.app.620", answering(body)), "") << body;
    }
    for (const char* key : {"steam.app.", "steam.app.620&x", "system.generated.620"}) {
        EXPECT_EQ(query_steam_store_name(key, answering("")), "");
    }
}

TEST(GameName, IsTheFirstThatIsKnown) {
    // The success value is the number 1, not true, and is accepted too; the blanks around the name
    // are trimmed.
    const HttpsGet store = answering(R"({"620": {"success": 1, "data": {"name": " 商店 "}}})");
    const auto resolved = [](std::string local, const HttpsGet& get, std::string_view own) {
        return resolve_game_display_name("steam.app.620", own, {{"steam.app.620", local}}, get);
    };
    EXPECT_EQ(resolved(" 本地 ", store, "own"), (GameName{"本地", NameSource::steam_manifest}));
    // A local name of blanks alone counts as none, so the store is asked.
    EXPECT_EQ(resolved(" ", store, "own"), (GameName{"商店", NameSource::steam_store}));
    EXPECT_EQ(resolved("", answering(std::nullopt), " own "), (GameName{"own", NameSource::binding_fallback}));
    // With no getter and a blank own name, the app key itself is shown, still marked as the
    // fallback.
    EXPECT_EQ(resolved("", {}, " "), (GameName{"steam.app.620", NameSource::binding_fallback}));
}

}  // namespace
}  // namespace kivrel
