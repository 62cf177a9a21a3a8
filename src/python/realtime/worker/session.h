// The body of the worker's thread: one session, from loading the predictor to the last status text.
#pragma once

#include <string_view>

#include "python/realtime/worker/channel.h"

namespace kivrel::python::worker {

/// All that the user is told of a failure: its own text may name files and models.
namespace public_error {
inline constexpr std::string_view load = "模型加载失败（错误代码：MODEL_LOAD_FAILED）";
inline constexpr std::string_view runtime = "推理运行失败（错误代码：INFERENCE_RUNTIME_FAILED）";
inline constexpr std::string_view mapping = "运行参数应用失败（错误代码：RUNTIME_SETTINGS_FAILED）";
}  // namespace public_error

/// The diagnostic code of a load failure that carries none.
inline constexpr std::string_view load_diagnostic_fallback = "MODEL_LOAD_INTERNAL_FAILED";

/// Reports failures through the worker's signals. However it ends, the worker no longer runs, the outputs are at
/// rest and an ensemble is closed. Called with the GIL, which it gives up whenever it waits.
void run_session(const Worker& worker);

}  // namespace kivrel::python::worker
