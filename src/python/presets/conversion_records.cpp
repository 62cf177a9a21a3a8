/*
 * Carries a RegistrationSnapshot to and from its Python record, whose two positional arguments are
 * the product driver's folders, then the legacy ones.
 */
#include "python/presets/conversion_records.h"

#include "presets/driver/driver_layout.h"

namespace kivrel::python {

nb::object Convert<RegistrationSnapshot>::to_python(const RegistrationSnapshot& snapshot) {
    return call(import_module(migrator_module).attr(name), snapshot.paths_for(driver_name),
                snapshot.paths_for(legacy_driver_name));
}

RegistrationSnapshot Convert<RegistrationSnapshot>::from_python(nb::handle object) {
    // Both drivers get an entry, even when a list is empty.
    return {
        .entries = {{std::string(driver_name), python::from_python<std::vector<Path>>(object.attr("kivrels"))},
                    {std::string(legacy_driver_name), python::from_python<std::vector<Path>>(object.attr("legacy"))}}};
}

}  // namespace kivrel::python
