// Failing each file operation of a change in turn, and what each failure must leave: the tree as it was, or, where
// the undo was incomplete, every original file at its place or among the copies in the folder that the error names.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <map>

#include "platform/files.h"
#include "presets/deployment_error.h"
#include "presets/faulty_files.h"
#include "support/json_reader.h"

namespace kivrel {

using Tree = std::map<Path, std::string>;

/// Without the entries below folders whose name begins with `prefix`.
inline Tree outside(Tree tree, std::string_view prefix) {
    std::erase_if(tree, [&](const auto& entry) {
        return std::ranges::any_of(entry.first, [&](const Path& part) { return file_name(part).starts_with(prefix); });
    });
    return tree;
}

/// `now` holds a folder as "/", as `before` does. The error must be the failure itself, or the incomplete undo's,
/// which begins with the failure's text and holds it nested.
inline void expect_undone(const Error& error, std::string_view marker, const Tree& before, const Tree& now) {
    const std::string& message = error.message();
    const std::size_t at = message.find(marker);
    if (at == std::string::npos) {
        EXPECT_EQ(now, before) << message;
        return;
    }
    ASSERT_TRUE(dynamic_cast<const ControllerDeploymentError*>(&error)) << message;
    try {
        std::rethrow_if_nested(error);
        ADD_FAILURE() << "nothing nested in " << message;
    } catch (const OsError& cause) {
        EXPECT_EQ(message.substr(0, at), cause.message());
    }
    const std::size_t start = at + marker.size();
    const Path kept = path_from(message.substr(start, message.find("）：", start) - start));
    EXPECT_THAT(message.substr(message.find("）：", start)), testing::HasSubstr("失败: ")) << message;
    // Nothing changes before the index is written.
    const Json index = platform::is_file(kept / "index.json")
                           ? parse_json(platform::read_file(kept / "index.json"), JsonDialect::python)
                           : Json(JsonArray{});
    std::map<std::string, std::string> copies;
    for (const Json& entry : *index.if_array()) {
        if (const std::string* copy = entry.get("copy").if_text())
            copies[entry.text_of("path")] = platform::read_file(kept / path_from(*copy));
    }
    for (const auto& [path, bytes] : before) {
        const auto present = now.find(path);
        const auto copy = copies.find(path_text(path));
        EXPECT_TRUE((present != now.end() && present->second == bytes) ||
                    (bytes != "/" && copy != copies.end() && copy->second == bytes))
            << path_text(path) << " is lost after: " << message;
    }
}

/// A change that keeps its originals in folders named `keep_prefix` and more, and says `incomplete` when it could
/// not put them all back.
struct FaultSweep {
    std::string_view keep_prefix;
    std::string_view incomplete;
    /// The files, and folders if it likes, that the change works on.
    std::function<Tree()> look;
    /// Puts back what `look` gave.
    std::function<void(const Tree&)> lay;
    std::function<void(platform::FileSystem&)> change;
};

/// Each file operation fails in turn, once, on a full disk and from then on, until the change runs through. Past the
/// commit, a keep folder that cannot be removed stays, and the change stands. Gives the number of operations of the
/// change.
inline int sweep_file_faults(const FaultSweep& sweep) {
    const Tree before = sweep.look();
    sweep.change(platform::local_files());
    const Tree after = sweep.look();
    int operation = 0;
    for (const auto fault : {FaultyFiles::Fault::once, FaultyFiles::Fault::disk_full, FaultyFiles::Fault::lasting}) {
        for (operation = 0;; ++operation) {
            sweep.lay(before);
            FaultyFiles faulty(operation, fault);
            try {
                sweep.change(faulty);
                EXPECT_EQ(outside(sweep.look(), sweep.keep_prefix), after) << "operation " << operation;
                if (!faulty.has_failed()) break;
            } catch (const Error& error) {
                EXPECT_TRUE(faulty.has_failed()) << error.message();
                expect_undone(error, sweep.incomplete, before, sweep.look());
            }
            if (testing::Test::HasFailure()) return operation;
        }
    }
    return operation;
}

}  // namespace kivrel
