/*
 * Keeps feature rows and the tick of each slot in two memory blocks, and leaves the slot logic to
 * a RingView laid over them. Writing turns the feature into a checked float32 row before it takes
 * the view, and reading allocates the result first. In both cases the Python calls come before the
 * view, since another thread could close the ring during them. read_ring_window does the same
 * reading on arrays that the caller supplies.
 */
#include "python/inference/feature_ring.h"

#include <fmt/format.h>
#include <nanobind/ndarray.h>

#include "support/errors.h"

namespace kivrel::python {
namespace {

nb::object empty_array(const auto& shape, const char* type) {
    return call_method(import_module("numpy"), "empty", shape, type);
}

/// The memory of a contiguous array, for as long as the array lives.
std::span<std::byte> bytes_of(nb::handle array) {
    // The memoryview is dropped on return, so the span rests on the array alone, and the caller
    // has to hold that in a variable.
    const nb::object view = checked(PyMemoryView_FromObject(array.ptr()));
    const Py_buffer& buffer = *PyMemoryView_GET_BUFFER(view.ptr());
    return {static_cast<std::byte*>(buffer.buf), static_cast<std::size_t>(buffer.len)};
}

/// The values of a contiguous float32 array, for as long as the array lives.
std::span<float> values_of(nb::handle array) {
    const std::span<std::byte> bytes = bytes_of(array);
    // The buffer length is in bytes: 10 rows of 6 channels take 240 bytes and give 60 floats.
    return {reinterpret_cast<float*>(bytes.data()), bytes.size() / sizeof(float)};
}

/// The array itself when it already is a contiguous one of that type.
nb::object contiguous(nb::handle array, const char* type) {
    return call_method(import_module("numpy"), "ascontiguousarray", array, keyword("dtype", type));
}

// The contents start out unset, so a window must be filled before it is handed to Python.
nb::object new_window(std::size_t rows, std::size_t channels) {
    return empty_array(std::tuple{rows, channels}, "float32");
}

template <class Value>
nb::object array_over(const MemoryBlock& block, std::initializer_list<std::size_t> shape) {
    // The capsule owns a heap copy of the block, and the array holds the capsule. The memory thus
    // outlives a closed ring until the last such array is gone.
    const nb::capsule owner(new MemoryBlock(block),
                            [](void* held) noexcept { delete static_cast<MemoryBlock*>(held); });
    return nb::cast(nb::ndarray<nb::numpy, Value>(block.bytes().data(), shape, owner));
}

}  // namespace

nb::object read_ring_window(nb::handle features, nb::handle ticks, std::int64_t capacity, ModelTick end_tick,
                            std::int64_t length) {
    // These may be converted copies, so both stay in locals until the view over their bytes has
    // been read.
    const nb::object rows = contiguous(features, "float32");
    const nb::object stamps = contiguous(ticks, "int64");
    const RingShape shape(capacity, as_int(rows.attr("shape")[1]));
    const std::size_t window_length = shape.window_length(length);
    nb::object window = new_window(window_length, shape.channels);
    RingView(shape, bytes_of(rows), bytes_of(stamps))
        .read_window(with_headroom(end_tick), window_length, values_of(window));
    return window;
}

FeatureRing::FeatureRing(RingShape shape, bool shared) : shape_(shape), shared_(shared) {
    const auto allocate = shared ? MemoryBlock::create_shared : MemoryBlock::in_process;
    MemoryBlock features = allocate(shape.feature_bytes());
    blocks_ = Blocks{std::move(features), allocate(shape.tick_bytes())};
    // The blocks are raw memory until this puts the ring into its empty state.
    reset();
}

// Does not reset, unlike the public constructor, so rows that the other process has already
// written stay in place.
FeatureRing FeatureRing::attach(nb::handle descriptor) {
    const RingShape shape(as_int(descriptor["capacity"]), as_int(descriptor["channels"]));
    MemoryBlock features = MemoryBlock::attach(as_text(descriptor["feature_name"]));
    return {shape, Blocks{std::move(features), MemoryBlock::attach(as_text(descriptor["tick_name"]))}};
}

nb::object FeatureRing::features() const {
    // A closed ring still reports its channel count, in the shape (0, channels).
    if (!blocks_) return empty_array(std::tuple{0, channels()}, "float32");
    return array_over<float>(blocks_->features, {capacity(), channels()});
}

nb::object FeatureRing::ticks() const {
    return blocks_ ? array_over<ModelTick>(blocks_->ticks, {capacity()}) : empty_array(0, "int64");
}

void FeatureRing::write(ModelTick tick, nb::handle feature) {
    const nb::object row = call_method(import_module("numpy"), "array", feature, "float32");
    const nb::object shape = row.attr("shape");
    // The whole shape is compared, so with 6 channels a row of shape (1, 6) is refused just as one
    // of (5,) is.
    if (shape.not_equal(to_python(std::tuple{channels()}))) {
        throw ValueError(fmt::format("环形缓存特征维度应为 ({},)，实际为 {}", channels(), as_text(shape)));
    }
    const std::span<const float> values = values_of(row);
    view().write(tick, values);
}

nb::object FeatureRing::read_window(ModelTick end_tick, std::int64_t length) const {
    const std::size_t rows = shape_.window_length(length);
    nb::object window = new_window(rows, channels());
    view().read_window(with_headroom(end_tick), rows, values_of(window));
    return window;
}

void FeatureRing::reset() {
    // Resetting a closed ring does nothing, whereas writing to it throws.
    if (blocks_) view().reset();
}

nb::dict FeatureRing::descriptor() const {
    // This copy keeps the blocks alive should another thread close the ring during the Python
    // calls below.
    const std::optional<Blocks> blocks = blocks_;
    if (!shared_ || !blocks) throw Error("进程内环形缓存没有共享内存描述符");
    return make_dict({{"feature_name", blocks->features.name()},
                      {"tick_name", blocks->ticks.name()},
                      {"capacity", capacity()},
                      {"channels", channels()}});
}

void FeatureRing::close() {
    // The member is emptied before any Python code runs, so a second close finds nothing left to
    // do.
    if (const std::optional<Blocks> blocks = std::exchange(blocks_, std::nullopt)) {
        blocks->features.remove_name();
        blocks->ticks.remove_name();
    }
}

RingView FeatureRing::view() const {
    if (!blocks_) throw Error("环形缓存已关闭");
    return {shape_, blocks_->features.bytes(), blocks_->ticks.bytes()};
}

}  // namespace kivrel::python
