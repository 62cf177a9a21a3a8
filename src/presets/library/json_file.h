// Reading stored JSON, which may be someone else's and is read as leniently as Python reads it.
#pragma once

#include <cstddef>
#include <exception>
#include <string_view>

#include "platform/held_folder.h"
#include "presets/deployment_error.h"
#include "support/json.h"
#include "support/path.h"

namespace kivrel {

/// The longest stored JSON file that is read, unless a caller sets its own limit. Far beyond any that this system or
/// Steam writes, it keeps a device or an endless file named where a document should be from taking the host's memory.
inline constexpr std::size_t stored_json_limit = std::size_t{64} << 20U;

/// Throws OsError, DecodeError or JsonError. A file longer than `limit` is the OsError file_too_large, after
/// reading no more than one byte past it.
Json read_json_file(const Path& path, std::size_t limit = stored_json_limit);

/// An object. A missing file, missing rights and a DecodeError pass as they are; any other fault, a file longer
/// than `limit` included, is a ControllerDeploymentError that begins with `description`.
Json read_json_object(const Path& path, std::string_view description, std::size_t limit = stored_json_limit);

/// The same of the entry of that name directly in `folder`, read through that hold, never through a link; `shown`
/// names it in refusals.
Json read_json_object_in(const platform::HeldFolder& folder, std::string_view name, const Path& shown,
                         std::string_view description, std::size_t limit = stored_json_limit);

/// For a handler of `cause`: throws the ControllerDeploymentError "what: path: cause", with the cause nested.
[[noreturn]] void refuse_file(std::string_view what, const Path& path, const Error& cause);

/// Throws the ControllerDeploymentError "what: path".
[[noreturn]] void refuse_file(std::string_view what, const Path& path);

/// The result of `work`. A `Refusal` from it becomes a ControllerDeploymentError of the same text.
template <class Refusal>
auto restating(auto&& work) {
    try {
        return work();
    } catch (const Refusal& refusal) {
        std::throw_with_nested(ControllerDeploymentError(refusal.what()));
    }
}

}  // namespace kivrel
