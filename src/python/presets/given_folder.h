// A folder as the host named it: the path, and the text in which a refusal quotes what the caller gave.
#pragma once

#include <string>

#include "python/path.h"

namespace kivrel::python {

struct GivenFolder {
    explicit GivenFolder(nb::handle given) : path(from_python<Path>(given)), spelling(as_text(given)) {}

    Path path;
    std::string spelling;
};

}  // namespace kivrel::python
