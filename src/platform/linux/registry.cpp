#include "platform/registry.h"

namespace kivrel::platform {

std::optional<std::string> registry_text(RegistryRoot /*root*/, std::string_view /*key*/, std::string_view /*value*/) {
    return std::nullopt;
}

}  // namespace kivrel::platform
