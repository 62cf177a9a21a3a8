// The `state` of an output client: one record, which the host may keep and watch.
#pragma once

#include "python/module.h"
#include "realtime/output/device_state.h"

namespace kivrel::python {

inline void publish_state_record(Module& module, const char* name, const DeviceState& initial, const char* doc) {
    module.mutable_record(name, {{"connected", initial.connected}, {"last_error", initial.last_error}}, doc);
}

template <class Client>
void refresh_state(const Self<Client>& client) {
    const nb::object record = client.attr("state");
    const DeviceState state = client->state();
    record.attr("connected") = to_python(state.connected);
    record.attr("last_error") = to_python(state.last_error);
}

/// Runs an operation of the client and brings the record up to date, also when the operation fails half-way.
template <class Client>
bool reporting(const Self<Client>& client, auto operation) {
    try {
        const bool sent = operation();
        refresh_state(client);
        return sent;
    } catch (const std::exception&) {
        refresh_state(client);
        throw;
    }
}

}  // namespace kivrel::python
