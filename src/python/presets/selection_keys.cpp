/*
 * Walks nested dicts and lists depth first, deleting legacy selection keys and adding up the
 * deletions of all levels.
 */
#include "python/presets/selection_keys.h"

#include "presets/driver/conversion/settings.h"

namespace kivrel::python {

std::size_t remove_legacy_selection_keys_in(nb::handle value) {
    std::size_t removed = 0;
    if (PyDict_Check(value.ptr())) {
        // The keys as they were, since the dict shrinks on the way.
        const nb::object keys = checked(PyDict_Keys(value.ptr()));
        for (const nb::handle key : keys) {
            if (PyUnicode_Check(key.ptr()) && is_legacy_selection_key(as_text(key))) {
                // The value goes with its key, unsearched: a legacy key nested inside it is not
                // counted separately.
                if (PyDict_DelItem(value.ptr(), key.ptr()) != 0) throw nb::python_error();
                ++removed;
            } else {
                removed += remove_legacy_selection_keys_in(checked(PyObject_GetItem(value.ptr(), key.ptr())));
            }
        }
    } else if (PyList_Check(value.ptr())) {
        // The tuple holds its own references, so the walk does not depend on the list staying
        // unchanged.
        const nb::object items = checked(PyList_AsTuple(value.ptr()));
        for (const nb::handle item : items) removed += remove_legacy_selection_keys_in(item);
    }
    return removed;
}

}  // namespace kivrel::python
