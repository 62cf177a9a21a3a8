/*
 * Finds a property among an element's direct children by its full tag, the namespace in braces
 * before the local name.
 */
#include "python/exchange/property_text.h"

#include "presets/exchange/dav_client.h"

namespace kivrel::python {

std::string dav_property_text(nb::handle prop, nb::handle local_name) {
    if (!PyUnicode_Check(local_name.ptr())) refuse_type(local_name, "str");
    const std::string tag = "{" + std::string(dav_namespace) + "}" + as_text(local_name);
    for (const nb::handle child : nb::iter(prop)) {
        const nb::object child_tag = child.attr("tag");
        // ElementTree gives comments and processing instructions a function as their tag, so a tag
        // that is not a str is passed over.
        if (!PyUnicode_Check(child_tag.ptr()) || as_text(child_tag) != tag) continue;
        const nb::object text = child.attr("text");
        return text.is_none() ? "" : as_text(call_method(text, "strip"));
    }
    return "";
}

}  // namespace kivrel::python
