#include "python/realtime/host_sample.h"

#include "python/call.h"

namespace kivrel::python {
namespace {

class HostSample final : public SensorSample {
public:
    HostSample(nb::handle side, nb::handle sample) : side_(side), sample_(sample) {}

    SampleFacts facts() const override {
        const WithGil gil;
        if (!PyUnicode_Check(side_.get().ptr())) refuse_type(side_.get(), "str to name a side");
        return {.side = side_from_text(from_python<std::string_view>(side_.get())),
                .arrival = Instant{Nanoseconds{integer("arrival_monotonic_ns")}},
                .packet_index = integer("packet_index"),
                .timestamp = attribute_or_zero(sample_.get(), "timestamp", as_float),
                .parsed_batch_size = integer("parsed_batch_size"),
                .read_batch_index = integer("read_batch_index"),
                .serial_read_size = integer("serial_read_size"),
                .discarded_bytes_total = integer("discarded_bytes_total"),
                .resync_count_total = integer("resync_count_total")};
    }

    std::vector<double> as_vector() const override {
        const WithGil gil;
        return each(call_method(sample_.get(), "as_vector"), as_float);
    }

private:
    std::int64_t integer(const char* name) const {
        return with_headroom(attribute_or_zero(sample_.get(), name, as_int));
    }

    SharedObject side_;
    SharedObject sample_;
};

}  // namespace

SamplePtr host_sample(nb::handle side, nb::handle sample) { return std::make_shared<HostSample>(side, sample); }

}  // namespace kivrel::python
