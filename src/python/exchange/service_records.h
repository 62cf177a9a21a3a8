// The records of app.preset_exchange.
#pragma once

#include "presets/exchange/records.h"
#include "python/presets/library_records.h"

namespace kivrel::python {

// The records below share this constant, while errors.cpp spells out the same module name to find
// OnlineControllerPresetError, so moving the module means changing both.
inline constexpr auto exchange_module = "app.preset_exchange";

template <>
struct Record<ControllerPresetCatalogResult> {
    using Result = ControllerPresetCatalogResult;
    static constexpr auto module = exchange_module;
    static constexpr auto name = "ControllerPresetCatalogResult";
    // Each entry ties a Python name to the member that supplies it, so a member can be renamed in
    // C++ without changing what Python code reads.
    static constexpr std::tuple fields{
        Field{"remote_ids", &Result::remote_ids},
        Field{"new_ids", &Result::new_ids},
    };
};

/// Its folder goes with the hidden holder, so a batch that is dropped unimported leaves nothing behind.
template <>
struct Record<DownloadedControllerPresetBatch> {
    using Batch = DownloadedControllerPresetBatch;
    static constexpr auto module = exchange_module;
    static constexpr auto name = "DownloadedControllerPresetBatch";
    // A function stands here instead of a member pointer because the value is built from the
    // batch: the folder, put into a vector of one.
    static constexpr auto holders = [](const Batch& batch) { return std::vector{batch.folder}; };
    static constexpr std::tuple fields{
        Field{"candidates", &Batch::candidates},   Field{"remote_new_ids", &Batch::remote_new_ids},
        Field{"rejected", &Batch::rejected},       Field{"temporary_root", &Batch::temporary_root},
        Field{"_folder", holders, unlisted_tuple},
    };
};

template <>
struct Record<ControllerPresetSubmissionResult> {
    using Result = ControllerPresetSubmissionResult;
    static constexpr auto module = exchange_module;
    static constexpr auto name = "ControllerPresetSubmissionResult";
    // The one `defaulted` field stands last, as Python wants parameters with a default after those
    // without, so a new required field belongs above it.
    static constexpr std::tuple fields{
        Field{"preset_id", &Result::preset_id},
        Field{"filename", &Result::filename},
        Field{"http_status", &Result::http_status},
        Field{"size", &Result::size},
        Field{"sha256", &Result::sha256},
        Field{"confirmed_after_uncertain_result", &Result::confirmed_after_uncertain_result, defaulted},
    };
};

}  // namespace kivrel::python
