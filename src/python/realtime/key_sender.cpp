#include "python/realtime/key_sender.h"

#include <fmt/format.h>

#include "python/realtime/mapping_settings.h"
#include "support/errors.h"

namespace kivrel::python {
namespace {

/// A ctypes structure or union with the platform's natural alignment.
nb::object record_type(const char* name, const char* base, const nb::list& fields, const char* doc,
                       const char* anonymous = nullptr) {
    const nb::object ctypes = import_module("ctypes");
    nb::dict body = make_dict({{"_fields_", fields}, {"__module__", "app.key_injector"}, {"__doc__", doc}});
    if (anonymous) body["_anonymous_"] = to_python(std::tuple{anonymous});
    return call(import_module("builtins").attr("type"), name, std::tuple{nb::object(ctypes.attr(base))}, body);
}

nb::list fields_of(std::initializer_list<std::pair<const char*, nb::object>> fields) {
    nb::list list;
    for (const auto& [name, type] : fields) list.append(to_python(std::tuple{name, type}));
    return list;
}

}  // namespace

std::vector<std::pair<const char*, nb::object>> input_record_types() {
    const nb::object ctypes = import_module("ctypes");
    const auto c = [&](const char* name) { return ctypes.attr(name); };
    const nb::object keyboard = record_type("_KeyboardInput", "Structure",
                                            fields_of({{"wVk", c("c_uint16")},
                                                       {"wScan", c("c_uint16")},
                                                       {"dwFlags", c("c_uint32")},
                                                       {"time", c("c_uint32")},
                                                       {"dwExtraInfo", c("c_size_t")}}),
                                            "KEYBDINPUT: a virtual-key code and its flags.");
    // Only the size of the mouse record matters: it is the union's largest member.
    const nb::object mouse = record_type("MOUSEINPUT", "Structure",
                                         fields_of({{"dx", c("c_int32")},
                                                    {"dy", c("c_int32")},
                                                    {"mouseData", c("c_uint32")},
                                                    {"dwFlags", c("c_uint32")},
                                                    {"time", c("c_uint32")},
                                                    {"dwExtraInfo", c("c_size_t")}}),
                                         "MOUSEINPUT, the union's largest member.");
    const nb::object input_union = record_type("_InputUnion", "Union", fields_of({{"ki", keyboard}, {"mi", mouse}}),
                                               "The union inside INPUT, of which only `ki` is filled in.");
    const nb::object input =
        record_type("_Input", "Structure", fields_of({{"type", c("c_uint32")}, {"union", input_union}}),
                    "INPUT: `type`, then the union, whose `ki` is reached directly.", "union");
    return {{"_KeyboardInput", keyboard}, {"_InputUnion", input_union}, {"_Input", input}};
}

SprintActionKind sprint_action_kind(nb::handle kind) {
    const std::string text = as_text(kind);
    const std::optional<SprintActionKind> action = named<SprintActionKind>(text);
    if (!action) throw ValueError(fmt::format("不支持的键盘冲刺动作: {}", text));
    return *action;
}

VirtualKey key_or_shift(nb::handle value) { return as_virtual_key(value).value_or(VirtualKey::shift); }

KeySender host_sender(nb::handle client) {
    return [client = nb::weakref(client)](VirtualKey key, bool pressed) {
        const WithGil gil;
        try {
            return as_bool(call_method(call(client), "_sender", code_of(key), pressed));
        } catch (const nb::python_error& error) {
            if (error.matches(PyExc_OSError)) throw OsError(as_text(error.value()));
            throw;
        }
    };
}

}  // namespace kivrel::python
