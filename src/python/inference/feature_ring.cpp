#include "python/inference/feature_ring.h"

#include <fmt/format.h>
#include <nanobind/ndarray.h>

#include "support/errors.h"

namespace kivrel::python {
namespace {

nb::object empty_array(const auto& shape, const char* type) {
    return call_method(import_module("numpy"), "empty", shape, type);
}

/// The values of a contiguous float32 array, for as long as the array lives.
std::span<float> values_of(nb::handle array) {
    const nb::object view = checked(PyMemoryView_FromObject(array.ptr()));
    const Py_buffer& buffer = *PyMemoryView_GET_BUFFER(view.ptr());
    return {static_cast<float*>(buffer.buf), static_cast<std::size_t>(buffer.len) / sizeof(float)};
}

template <class Value>
nb::object array_over(const MemoryBlock& block, std::initializer_list<std::size_t> shape) {
    const nb::capsule owner(new MemoryBlock(block),
                            [](void* held) noexcept { delete static_cast<MemoryBlock*>(held); });
    return nb::cast(nb::ndarray<nb::numpy, Value>(block.bytes().data(), shape, owner));
}

}  // namespace

FeatureRing::FeatureRing(RingShape shape, bool shared) : shape_(shape), shared_(shared) {
    const auto allocate = shared ? MemoryBlock::create_shared : MemoryBlock::in_process;
    MemoryBlock features = allocate(shape.feature_bytes());
    blocks_ = Blocks{std::move(features), allocate(shape.tick_bytes())};
    reset();
}

FeatureRing FeatureRing::attach(nb::handle descriptor) {
    const RingShape shape(as_int(descriptor["capacity"]), as_int(descriptor["channels"]));
    MemoryBlock features = MemoryBlock::attach(as_text(descriptor["feature_name"]));
    return {shape, Blocks{std::move(features), MemoryBlock::attach(as_text(descriptor["tick_name"]))}};
}

nb::object FeatureRing::features() const {
    if (!blocks_) return empty_array(std::tuple{0, channels()}, "float32");
    return array_over<float>(blocks_->features, {capacity(), channels()});
}

nb::object FeatureRing::ticks() const {
    return blocks_ ? array_over<ModelTick>(blocks_->ticks, {capacity()}) : empty_array(0, "int64");
}

void FeatureRing::write(ModelTick tick, nb::handle feature) {
    const nb::object row = call_method(import_module("numpy"), "array", feature, "float32");
    const nb::object shape = row.attr("shape");
    if (shape.not_equal(to_python(std::tuple{channels()}))) {
        throw ValueError(fmt::format("环形缓存特征维度应为 ({},)，实际为 {}", channels(), as_text(shape)));
    }
    const std::span<const float> values = values_of(row);
    view().write(tick, values);
}

nb::object FeatureRing::read_window(ModelTick end_tick, std::int64_t length) const {
    const std::size_t rows = shape_.window_length(length);
    nb::object window = empty_array(std::tuple{rows, channels()}, "float32");
    const std::span<float> values = values_of(window);
    view().read_window(with_headroom(end_tick), rows, values);
    return window;
}

void FeatureRing::reset() {
    if (blocks_) view().reset();
}

nb::dict FeatureRing::descriptor() const {
    const std::optional<Blocks> blocks = blocks_;
    if (!shared_ || !blocks) throw Error("进程内环形缓存没有共享内存描述符");
    return make_dict({{"feature_name", blocks->features.name()},
                      {"tick_name", blocks->ticks.name()},
                      {"capacity", capacity()},
                      {"channels", channels()}});
}

void FeatureRing::close() {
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
