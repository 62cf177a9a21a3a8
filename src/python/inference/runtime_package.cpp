#include "python/inference/runtime_package.h"

#include <fmt/format.h>

#include "python/inference/model_reference.h"

namespace kivrel::python {
namespace {

bool is_folder(nb::handle path) { return as_bool(call_method(path, "is_dir")); }

bool holds(nb::handle container, const auto& item) { return as_bool(call_method(container, "__contains__", item)); }

nb::object loaded_modules() { return import_module("sys").attr("modules"); }

std::optional<nb::object> installed_folder(std::string_view package_name) {
    const nb::object spec = call_method(import_module("importlib.util"), "find_spec", package_name);
    if (spec.is_none()) return std::nullopt;
    const nb::object locations = spec.attr("submodule_search_locations");
    if (!as_bool(locations)) return std::nullopt;
    return call_method(import_module("pathlib"), "Path", *locations.begin());
}

void make_importable(nb::handle root) {
    const nb::object parent = python_text(root.attr("parent"));
    const nb::object search_path = import_module("sys").attr("path");
    if (!holds(search_path, parent)) call_method(search_path, "insert", 0, parent);
}

std::string package_namespace(std::string_view family, nb::handle root) {
    return fmt::format("_kivrel_{}_{:x}", family, static_cast<std::size_t>(nb::hash(python_text(root))));
}

void unregister_package(const std::string& name) {
    const nb::object modules = loaded_modules();
    for (const nb::handle key : call(nb::handle(&PyList_Type), modules)) {
        const std::string module = as_text(key);
        if (module == name || module.starts_with(name + '.')) call_method(modules, "pop", key, nb::none());
    }
}

void register_package(const std::string& name, nb::handle root) {
    const nb::object importing = import_module("importlib.util");
    const nb::object spec =
        call_method(importing, "spec_from_file_location", name, call_method(root, "joinpath", "__init__.py"),
                    keyword("submodule_search_locations", to_list(std::array{python_text(root)})));
    if (spec.is_none() || spec.attr("loader").is_none()) {
        raise(PyExc_ImportError, "无法创建 runtime 包: ", python_text(root));
    }
    const nb::object package = call_method(importing, "module_from_spec", spec);
    put(loaded_modules(), {{name, package}});  // Its own relative imports look for it there.
    try {
        call_method(spec.attr("loader"), "exec_module", package);
    } catch (const nb::python_error&) {
        unregister_package(name);  // Or the next attempt would take the half-initialised package for a good one.
        throw;
    }
}

}  // namespace

nb::object runtime_root(nb::handle settings, const RuntimePackage& package) {
    std::optional<nb::object> folder = resolve_host_path(settings.attr(package.settings_field.c_str()));
    if (!is_folder(*folder)) folder = installed_folder(package.package_name);
    if (!folder || !is_folder(*folder)) {
        raise(PyExc_FileNotFoundError,
              fmt::format("{} runtime 包不存在: {}", package.model_family, package.package_name));
    }
    return call_method(*folder, "resolve");
}

nb::object import_predict(const RuntimePackage& package, nb::handle root) {
    std::string name = package.package_name;
    if (to_python(name).equal(root.attr("name"))) {
        make_importable(root);
    } else {
        name = package_namespace(package.model_family, root);
        if (!holds(loaded_modules(), name)) register_package(name, root);
    }
    return call_method(import_module("importlib"), "import_module", name + ".predict");
}

}  // namespace kivrel::python
