// The held folder's descriptor, for the file code that opens entries relative to it on Linux.
#pragma once

#include "platform/held_folder.h"

namespace kivrel::platform {

struct HeldFolderNative {
    /// Stays the holder's, and valid only while the folder is held: never closed or kept by the caller.
    static int descriptor(const HeldFolder& folder);
};

}  // namespace kivrel::platform
