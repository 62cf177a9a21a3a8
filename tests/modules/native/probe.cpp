// Lets the tests reach the parts of src/python that no module offers by themselves.
#include "python/https.h"
#include "python/module.h"
#include "python/presets/library_records.h"

namespace kivrel::python {

NB_MODULE(probe, handle) {
    Module module(handle, "For the tests only.");
    module.function("https_get(url, timeout)", https_get, "The body, or None.", Gil::released);
    module.function(
        "staged_scan()",
        [] {
            const auto folder = std::make_shared<platform::TemporaryFolder>("kivrel_");
            return ControllerPresetScanResult{.temporary_directories = {folder}};
        },
        "A scan result that owns a new staging folder.");
}

}  // namespace kivrel::python
