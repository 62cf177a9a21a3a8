// A ring of feature rows with its memory, written and read as NumPy arrays.
#pragma once

#include "python/inference/memory_block.h"
#include "realtime/inference/ring_view.h"

namespace kivrel::python {

/// The rows of the ticks `end_tick - length + 1` to `end_tick` of a ring laid out as `FeatureRing` lays its own:
/// `features` holds a float32 row for each of the `capacity` slots, `ticks` the int64 tick of each slot.
nb::object read_ring_window(nb::handle features, nb::handle ticks, std::int64_t capacity, ModelTick end_tick,
                            std::int64_t length);

/// After `close`, writing and reading throw Error.
class FeatureRing {
public:
    /// An empty ring. A shared one can be attached from another process.
    FeatureRing(RingShape shape, bool shared);

    /// The ring of another process, by its `descriptor`.
    static FeatureRing attach(nb::handle descriptor);

    std::size_t capacity() const { return shape_.capacity; }
    std::size_t channels() const { return shape_.channels; }
    bool shared() const { return shared_; }

    /// Arrays over the ring's own memory, which they keep mapped. Those of a closed ring are empty.
    nb::object features() const;
    nb::object ticks() const;

    void write(ModelTick tick, nb::handle feature);

    /// A new array of the rows that end at `end_tick`, oldest first.
    nb::object read_window(ModelTick end_tick, std::int64_t length) const;

    void reset();
    nb::dict descriptor() const;
    void close();

private:
    struct Blocks {
        MemoryBlock features;
        MemoryBlock ticks;
    };

    FeatureRing(RingShape shape, Blocks blocks) : shape_(shape), shared_(true), blocks_(std::move(blocks)) {}

    /// Good until Python next runs: another thread might then close the ring.
    RingView view() const;

    RingShape shape_;
    bool shared_;
    std::optional<Blocks> blocks_;
};

}  // namespace kivrel::python
