// SteamVR's client logs, which tell what action manifest each game gave it.
#pragma once

#include <string_view>
#include <vector>

#include "support/path.h"

namespace kivrel {

/// Every "vrclient_*.txt" in the folder, newest first.
std::vector<Path> client_logs(const Path& logs_root);

/// The manifests that were set while `app_key` was the connected application: in order, as the log spells them.
std::vector<std::string_view> logged_action_manifests(std::string_view log, std::string_view app_key);

}  // namespace kivrel
