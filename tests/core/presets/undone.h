// What a failed change must leave: the tree as it was, or, where its undo was incomplete, every original file at its
// place or among the copies in the folder that the error names.
#pragma once

#include <gmock/gmock.h>

#include <map>

#include "platform/files.h"
#include "presets/deployment_error.h"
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

}  // namespace kivrel
