// Whatever a file holds, the answer is a record or a refusal. These tests earn their keep under the sanitizers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "presets/formats/preset_info.h"
#include "presets/formats/submission.h"
#include "presets/mutator.h"

namespace kivrel {
namespace {

// Both the seed for the mutants and the base of the largest binding below. It must be accepted
// unmutated, and its last character must be the closing brace, since the last test cuts one
// character off to add a member.
constexpr std::string_view sound_binding = R"({"app_key": "steam.app.1", "controller_type": "kivrels",
    "category": "legacy", "name": " 游戏 ", "options": {"Username": "me", "sizes": [1, -2.5e-3, true, null]},
    "bindings": {"/actions/main": {"sources": [{"path": "/user/treadmill/input/a", "mode": "button",
        "inputs": {"click": {"output": "/actions/main/in/jump"}}}]}}})";

const SubmissionDetails submitter{.user_id = "u", .user_name = "玩家", .preset_id = "game"};

/// Any other exception than a refusal fails the test.
void check_mutants_of(const Bytes& document, auto validate) {
    Mutator mutator(document.octets);
    int accepted = 0;
    for (int round = 0; round < 10'000; ++round) {
        try {
            const auto record = validate(mutator.next());
            // Canonical bytes must validate again to the same hash. A refusal here would be the
            // very type caught below and pass for an ordinary one, so the inner ASSERT_NO_THROW
            // turns it into a failure.
            ASSERT_NO_THROW(ASSERT_EQ(validate(record.canonical_bytes).sha256, record.sha256));
            ++accepted;
        } catch (const ControllerPresetSchemaError&) {
        }
    }
    // If nearly every mutant were refused, the round trip above would hardly run and the test
    // would still pass; at least 21 of the 10,000 must be accepted.
    EXPECT_GT(accepted, 20) << "the mutants do not get far enough";
}

TEST(HostileInput, MutatedBindings) {
    const auto validate = [](std::string_view raw) {
        return validate_binding_bytes(raw, {.allow_submission_metadata = true});
    };
    check_mutants_of({std::string(sound_binding)}, validate);
    // The second seed is the canonical form of a prepared submission, so mutations also reach what
    // preparing adds.
    check_mutants_of(prepare_submission(validate(sound_binding), submitter).canonical_bytes, validate);
}

TEST(HostileInput, MutatedNameMetadata) {
    const ValidatedPresetInfo info = build_preset_info({"game", "steam.app.1", "游戏", "Default", "manual", true});
    check_mutants_of(info.canonical_bytes, [](std::string_view raw) { return validate_preset_info_bytes(raw); });
}

TEST(HostileInput, AMegabyteOfOneThing) {
    // Unclosed arrays, unclosed objects, one endless number, blanks alone, and quotes back to
    // back.
    for (const std::string_view unit : {"[", R"({"":)", "9", " ", R"(")"}) {
        EXPECT_THROW(validate_binding_bytes(mebibyte_of(unit)), ControllerPresetSchemaError) << unit;
    }
}

TEST(HostileInput, TheDeepestAndWidestBindingCanBeSubmitted) {
    // Drops the closing brace so that another member can follow.
    std::string raw(sound_binding.substr(0, sound_binding.size() - 1));
    raw += R"(, "alias_info": {)";
    for (int key = 0; key < 90'000; ++key) raw += fmt::format(R"("{}":0,)", key);
    // The root and alias_info take two levels, so the arrays reach max_json_depth exactly. This
    // key also follows the loop's last comma, and makes the count 90,000 + 1.
    raw += R"("deep":)" + std::string(max_json_depth - 2, '[') + std::string(max_json_depth - 2, ']') + "}}";
    const PreparedSubmission submission = prepare_submission(validate_binding_bytes(raw), submitter);
    EXPECT_EQ(submission.data.get("alias_info").if_object()->size(), 90'001U);
}

}  // namespace
}  // namespace kivrel
