// Lets the tests reach the parts of src/python that no module offers by themselves.
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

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
        "names_kept_in_one_set(count)",
        [](std::size_t count) {
            // Texts at addresses that fall into one set, each 8 bytes apart, so that none is a suffix of another.
            static std::array<char, std::size_t{1} << 20> pool{};
            std::vector<std::string_view> texts;
            for (std::size_t offset = 0; texts.size() < count && offset < pool.size(); offset += 8) {
                char* const text = &pool[offset];
                if (known_name_set({text, 1}) != known_name_set({pool.data(), 1})) continue;
                const int size = std::snprintf(text, 8, "kept%zu", texts.size());
                texts.emplace_back(text, static_cast<std::size_t>(size));
            }
            std::vector<nb::object> names;
            names.reserve(texts.size());
            for (const std::string_view text : texts) names.push_back(interned(text));
            // Held here and by the table: a name that the table let go would have only this reference.
            nb::list kept;
            for (const nb::object& name : names) kept.append(Py_REFCNT(name.ptr()) > 1);
            return kept;
        },
        "Whether the table of names still holds each of `count` names made in one of its sets.");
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
