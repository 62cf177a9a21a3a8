/*
 * Damages a valid preset bundle and a set of risky file names at random, and checks that each is
 * either refused with the expected error or read without harm to its meaning. A bundle that is
 * accepted must hold the original file contents, and a name that is accepted must stay directly
 * inside its folder.
 */
#include "presets/uevr/bundle.h"

#include "presets/mutator.h"
#include "presets/uevr/sample_profile.h"

namespace kivrel {
namespace {

class Bundle : public SampleProfile {
protected:
    // Built after the base class's constructor has written the profile that load_uevr_profile
    // reads.
    const ValidatedPresetBundle bundle = create_uevr_preset_bundle(
        {.preset_id = "game", .display_name = "游戏", .binding = validate_binding_bytes(binding_text), .payload = [&] {
             return load_uevr_profile(profile);
         }});
};

TEST_F(Bundle, IsAcceptedOrRefusedWhenDamaged) {
    Mutator mutator(bundle.canonical_bytes.octets);
    int accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        try {
            const ValidatedPresetBundle read = validate_uevr_preset_bundle(mutator.next());
            for (std::size_t index = 0; index < read.files.size(); ++index) {
                EXPECT_EQ(read.files[index].content, bundle.files.at(index).content);
            }
            ++accepted;
        } catch (const ValueError&) {
        }
    }
    // Without one accepted bundle the comparison above would have checked nothing.
    EXPECT_GT(accepted, 0);
    // Nesting this deep must be refused with an error rather than use up the stack.
    EXPECT_THROW(validate_uevr_preset_bundle(mebibyte_of("[")), ControllerPresetSchemaError);
}

TEST(UevrFileName, ThatPassesIsADirectChildOfItsFolder) {
    const Path folder = platform::resolve("profile");
    for (const char* original : {"../x.json", R"(..\x.json)", "C:x.json", R"(\\host\x)", "x.json:s", " .. ", "a/."}) {
        Mutator mutator(original);
        for (int round = 0; round < 1000; ++round) {
            try {
                const std::string name = validate_uevr_file_name(decode_lossy(mutator.next()));
                const Path path = platform::resolve(folder / path_from(name));
                EXPECT_EQ(path.parent_path(), folder) << name;
                // The name must also come through resolving unchanged, so that what is checked is
                // what is written.
                EXPECT_EQ(file_name(path), name);
            } catch (const UevrPresetError&) {
            }
        }
    }
}

}  // namespace
}  // namespace kivrel
