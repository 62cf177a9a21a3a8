// Finding and importing the host's package that runs one family of models.
#pragma once

#include "python/call.h"

namespace kivrel::python {

struct RuntimePackage {
    std::string model_family;
    std::string package_name;
    /// The attribute of the host's settings that may name the package's folder.
    std::string settings_field;
};

/// The canonical folder of the package: the one that the settings name if it is there, else the installed one.
nb::object runtime_root(nb::handle settings, const RuntimePackage& package);

/// Imports the `predict` module from `root`. A folder that is not named like its package gets a namespace of its
/// own, so that several copies, all with the same private modules, can be loaded side by side.
nb::object import_predict(const RuntimePackage& package, nb::handle root);

}  // namespace kivrel::python
