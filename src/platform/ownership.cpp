#include "platform/ownership.h"

namespace kivrel::platform {

bool is_trusted(const Ownership& ownership) {
    return !ownership.others_may_change &&
           (ownership.owner == Account::current() || ownership.owner.is_administrator());
}

}  // namespace kivrel::platform
