// Completing a game's UEVR profile for our controller, in a copy.
#pragma once

#include <set>
#include <string>

#include "presets/formats/binding.h"
#include "presets/uevr/payload.h"

namespace kivrel {

/// Copies the profile around `action_manifest` to a new folder under `staging_root`, with `binding` as the default
/// binding of our controller, and loads the copy. The original is only read. The owner of `staging_root` removes
/// the copy, and also what a failure leaves of it. Throws UevrPresetError, another ValueError or an OsError.
UevrPresetPayload synthesize_kivrels_uevr_payload(const Path& action_manifest, const ValidatedBinding& binding,
                                                  const Path& staging_root);

/// Adds the "output" of every object in `value`, at any depth, that has a non-empty text there.
void collect_binding_outputs(const Json& value, std::set<std::string>& outputs);

}  // namespace kivrel
