// The checks on what an interrupted operation's journal names, which is input: anyone who can write beside it may
// have planted it.
#pragma once

#include <string_view>

namespace kivrel {

/// Throws ControllerDeploymentError: the journal of an interrupted operation names what is no part of it.
[[noreturn]] void refuse_foreign_entry(std::string_view what, std::string_view recorded);

/// Whether `name` is one plain entry name, as a kept copy has in the folder that keeps it.
bool is_plain_name(std::string_view name);

}  // namespace kivrel
