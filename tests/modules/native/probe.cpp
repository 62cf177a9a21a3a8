// Lets the tests reach the parts of src/python that no module offers by themselves.
#include "platform/process.h"
#include "python/https.h"
#include "python/module.h"
#include "python/path.h"
#include "python/presets/exchange_records.h"
#include "python/presets/library_records.h"

namespace kivrel::python {

NB_MODULE(probe, handle) {
    Module module(handle, "For the tests only.");
    module.function("https_get(url, timeout)", https_get, "The body, or None.", Gil::released);
    module.function(
        "run_process(program, arguments, time_limit_ms)",
        [](const Path& program, const std::vector<std::string>& arguments, std::int64_t time_limit_ms) {
            return platform::run_process({program, arguments, std::chrono::milliseconds{time_limit_ms}}).exit_code;
        },
        "The exit code.", Gil::released);
    module.function(
        "staged_scan()",
        [] {
            const auto folder = std::make_shared<platform::TemporaryFolder>("kivrel_");
            return ControllerPresetScanResult{.temporary_directories = {folder}};
        },
        "A scan result that owns a new staging folder.");
    module.function(
        "webdav_round_trip(client, folder, name)",
        [](nb::handle client, const PathParts& folder, const std::string& name) {
            const std::shared_ptr<WebDavOperations> operations = webdav_operations(client);
            PathParts file = folder;
            file.push_back(name);
            return without_gil([&] {
                std::vector<WebDavEntry> entries = operations->list_directory(folder);
                const WebDavPutResult put = operations->put_if_absent(file, "{}", default_upload_content_type);
                return std::tuple{entries, put, operations->get_bytes(file, std::nullopt)};
            });
        },
        "From C++ without the GIL: the folder's listing, the upload of a file into it, and that file's body.");
    module.constant("STUCK_LIBRARY", path_string(path_from(TEST_STUCK_LIBRARY)));
}

}  // namespace kivrel::python
