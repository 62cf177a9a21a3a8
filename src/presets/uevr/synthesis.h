// Completing a game's UEVR profile for our controller, in a copy.
#pragma once

#include "presets/formats/binding.h"
#include "presets/uevr/payload.h"

namespace kivrel {

/// Copies the profile around `action_manifest` to a new folder under `staging_root`, with `binding` as the default
/// binding of our controller, and loads the copy. The original is only read. The owner of `staging_root` removes
/// the copy, and also what a failure leaves of it. Throws UevrPresetError, another ValueError or an OsError.
UevrPresetPayload synthesize_kivrels_uevr_payload(const Path& action_manifest, const ValidatedBinding& binding,
                                                  const Path& staging_root);

}  // namespace kivrel
