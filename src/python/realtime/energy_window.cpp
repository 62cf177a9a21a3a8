#include "python/realtime/energy_window.h"

#include <algorithm>
#include <cstring>

#include "support/on_exit.h"

namespace kivrel::python {
namespace {

using Points = std::vector<Point>;

std::size_t used_columns(std::size_t columns) { return std::min(columns, std::tuple_size_v<Point>); }

/// Nothing unless it is a list or a tuple. Valid for as long as no Python code runs.
std::optional<std::span<PyObject* const>> items_of(PyObject* sequence) {
    if (!PyList_CheckExact(sequence) && !PyTuple_CheckExact(sequence)) return std::nullopt;
    return std::span(PySequence_Fast_ITEMS(sequence), static_cast<std::size_t>(Py_SIZE(sequence)));
}

/// Nothing unless it is lists or tuples of floats, all of one length.
std::optional<Points> read_rows(nb::handle window, std::size_t least_columns) {
    const auto rows = items_of(window.ptr());
    if (!rows) return std::nullopt;
    Points points;
    points.reserve(rows->size());
    std::size_t columns = 0;
    for (PyObject* const row : *rows) {
        const auto cells = items_of(row);
        if (!cells || (!points.empty() && cells->size() != columns)) return std::nullopt;
        if (!std::ranges::all_of(*cells, [](PyObject* cell) { return PyFloat_Check(cell); })) return std::nullopt;
        columns = cells->size();
        std::ranges::transform(cells->first(used_columns(columns)), points.emplace_back().begin(),
                               [](PyObject* cell) { return PyFloat_AS_DOUBLE(cell); });
    }
    if (columns < least_columns) points.clear();
    return points;
}

template <class Number>
Points read_table(const Py_buffer& table, std::size_t least_columns) {
    if (table.ndim != 2 || std::cmp_less(table.shape[1], least_columns)) return {};
    Points points(static_cast<std::size_t>(table.shape[0]));
    const std::size_t columns = used_columns(static_cast<std::size_t>(table.shape[1]));
    // Some exporters leave out the strides of a contiguous table.
    const Py_ssize_t row_stride = table.strides ? table.strides[0] : table.shape[1] * table.itemsize;
    const Py_ssize_t column_stride = table.strides ? table.strides[1] : table.itemsize;
    for (Py_ssize_t row = 0; Point& point : points) {
        const char* const cells = static_cast<const char*>(table.buf) + row++ * row_stride;
        for (Py_ssize_t column = 0; double& value : std::span(point).first(columns)) {
            Number cell;
            std::memcpy(&cell, cells + column++ * column_stride, sizeof cell);  // It may not be aligned.
            value = cell;
        }
    }
    return points;
}

/// Nothing unless it is an array of floats or doubles, with whatever strides.
std::optional<Points> read_array(nb::handle window, std::size_t least_columns) {
    Py_buffer array;
    if (PyObject_GetBuffer(window.ptr(), &array, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    const OnExit release([&] { PyBuffer_Release(&array); });
    const std::string_view format = array.format ? array.format : "B";
    if (format == "f") return read_table<float>(array, least_columns);
    if (format == "d") return read_table<double>(array, least_columns);
    return std::nullopt;
}

}  // namespace

std::vector<Point> read_energy_window(nb::handle window, std::size_t least_columns) {
    if (nb::len(window) < 2) return {};
    if (auto points = read_rows(window, least_columns)) return std::move(*points);
    if (auto points = read_array(window, least_columns)) return std::move(*points);
    const nb::object converted = call_method(import_module("numpy"), "array", window, keyword("dtype", "float32"));
    return read_array(converted, least_columns).value();
}

}  // namespace kivrel::python
