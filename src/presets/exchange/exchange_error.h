// The exchange's own refusal, and the cooperative cancellation that every network job polls.
#pragma once

#include <functional>

#include "support/errors.h"

namespace kivrel {

/// The message is complete, and is shown to the user as it is.
class OnlineControllerPresetError : public Error {
public:
    using Error::Error;
};

/// Answers whether the job should stop. Empty: it never does. A request that has begun is never interrupted; the
/// check runs only between requests.
using CancelCheck = std::function<bool()>;

/// Throws OnlineControllerPresetError "网络任务已取消" when the check says so.
void check_cancelled(const CancelCheck& cancelled);

}  // namespace kivrel
