/*
 * Reads a stored binding and compares its app key, controller type and category with what the
 * caller expects. The library check requires one given category and restates read errors as
 * refusals; the discovery check takes any allowed category and lets some read errors through.
 */
#include "presets/library/binding_file.h"

#include <fmt/format.h>

#include "presets/formats/binding_vocabulary.h"
#include "presets/formats/schema.h"
#include "presets/library/json_file.h"
#include "support/text.h"

namespace kivrel {

Json validate_library_binding_file(const Path& path, std::string_view app_key, std::string_view category) {
    Json binding;
    try {
        binding = read_json_file(path);
    } catch (const Error& error) {
        refuse_file("手柄映射文件无效", path, error);
    }
    // Stands outside the `try`, so that a mismatch is not reported as a failure to read.
    check_library_binding(binding, path, app_key, category);
    return binding;
}

void check_library_binding(const Json& binding, const Path& path, std::string_view app_key, std::string_view category) {
    if (!binding.if_object()) refuse_file("手柄映射内容必须是对象", path);
    if (binding.get("app_key") != app_key) refuse_file("手柄映射 app_key 不匹配", path);
    if (binding.get("controller_type") != controller_type) {
        refuse_file(fmt::format("手柄映射控制器类型必须是 {}", controller_type), path);
    }
    if (binding.get("category") != category) refuse_file("手柄映射类型不匹配", path);
}

Json validate_binding_file_for_discovery(const Path& path, std::string_view app_key) {
    Json binding;
    try {
        // Only a DecodeError is restated; other errors of the reader reach the caller as they are.
        binding = read_json_object(path, "Kivrels 按键设置");
    } catch (const DecodeError& error) {
        refuse_file("Kivrels 按键设置无效", path, error);
    }
    if (binding.get("app_key") != app_key || binding.get("controller_type") != controller_type) {
        refuse_file("按键设置与驱动清单不匹配", path);
    }
    const Json* category = binding.find("category");
    // A binding without a category passes. One that has it must name an allowed one.
    if (category && !is_one_of(text_form(*category), allowed_categories)) refuse_file("按键设置类型无效", path);
    return binding;
}

}  // namespace kivrel
