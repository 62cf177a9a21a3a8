// The refusal of the UEVR profile rules.
#pragma once

#include "support/errors.h"

namespace kivrel {

/// Its message is one complete text for the user, which callers keep when they raise their own error.
class UevrPresetError : public ValueError {
public:
    using ValueError::ValueError;
};

}  // namespace kivrel
