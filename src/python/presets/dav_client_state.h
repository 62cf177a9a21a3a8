// What an app.dav_client.WebDavPresetClient holds in C++.
#pragma once

#include <memory>

#include "presets/exchange/dav_client.h"

namespace kivrel::python {

struct DavClientState {
    std::shared_ptr<WebDavPresetClient> client;
};

}  // namespace kivrel::python
