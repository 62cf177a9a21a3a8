/*
 * Checks the readers of three Steam texts: the login list, the library list and the VR client log.
 * Each is read once whole with exact results, then in thousands of damaged forms and in very long
 * ones, where only the general promises in read_as_every_format are checked.
 */
#include <gmock/gmock.h>

#include "presets/mutator.h"
#include "presets/steam/accounts.h"
#include "presets/steam/client_logs.h"
#include "presets/steam/vdf.h"
#include "support/text.h"

namespace kivrel {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

// The ids are expected as accounts 1 and 2, which is each less 76561197960265728. The brace in the
// player's name must not end the block. The second timestamp does not fit in 64 bits; its value is
// left open, but that login has to come first.
const std::string login_users = R"("users"
{
    "76561197960265729"
    {
        "PersonaName"  "玩家 }"
        "Timestamp"    "1700000000"
    }
    "76561197960265730"
    {
        "Timestamp"    "170000000000000000000000"
    }
})";

// Only the first value counts: "Path" differs in letter case and the last is empty. In the text,
// two backslashes give one, while the third before Steam begins no known escape and stays, so the
// path has two there.
const std::string library_folders = R"("libraryfolders" { "0" { "path"  "D:\\游戏\\\Steam" "Path" "E:" "path" "" } })";

const std::string client_log =
    "App key after connect message:steam.app.1\r\n"
    "SetActionManifest: Action Manifest Path set to 'C:\\用户\\Game\\actions.json'\r\n";

void read_as_every_format(std::string_view text) {
    for (const LoginCandidate& login : steam_login_candidates(text)) {
        EXPECT_TRUE(std::ranges::all_of(login.account_id, is_ascii_digit));
    }
    // Whatever the damage, a value that is returned must still make a path that is not empty.
    for (const std::string_view value : vdf_values(text, "path")) EXPECT_FALSE(vdf_path(value).empty());
    for (const std::string_view path : logged_action_manifests(text, "steam.app.1")) {
        EXPECT_EQ(path.find_first_of("'\r\n"), std::string_view::npos);
    }
}

TEST(SteamTexts, AreReadWhenWhole) {
    EXPECT_THAT(steam_login_candidates(login_users),
                ElementsAre(FieldsAre("2", false, testing::_), FieldsAre("1", false, 1700000000U)));
    ASSERT_EQ(vdf_values(library_folders, "path").size(), 1U);
    EXPECT_EQ(vdf_path(vdf_values(library_folders, "path")[0]), path_from(R"(D:\游戏\\Steam)"));
    EXPECT_THAT(logged_action_manifests(client_log, "steam.app.1"), ElementsAre(R"(C:\用户\Game\actions.json)"));
}

TEST(SteamTexts, YieldWhatTheyCanWhenDamaged) {
    for (const std::string& original : {login_users, library_folders, client_log}) {
        Mutator mutator(original);
        for (int round = 0; round < 3000; ++round) read_as_every_format(mutator.next());
    }
}

TEST(SteamTexts, AreReadInLinearTime) {
    // Each unit invites a reader to search the rest of the text again from every place. Over a
    // mebibyte that would be quadratic work; no time is measured, so it would show as a test that
    // hardly ends.
    for (const std::string_view unit :
         {"[", "\"", "\n", "\"76561197960265729\"{\n", "\"path\" ",
          "App key after connect message:", "SetActionManifest: Action Manifest Path set to ''"}) {
        read_as_every_format(client_log + mebibyte_of(unit));
    }
    // A login block that is opened and never closed.
    read_as_every_format("\"76561197960265729\"{" + mebibyte_of("\n"));
}

}  // namespace
}  // namespace kivrel
