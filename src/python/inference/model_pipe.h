// One end of the pipe between an ensemble and its model process.
//
// A message is a tuple that begins with a tag, and every request but the last gets one reply:
//
//   request                                              reply
//   (the start of the process)                           "loaded", [information]
//   "configure_rings", {group: descriptor}, [group]      "configured"
//   "predict", tick, [(model, conversion count)]         "results", tick, [(model, prediction, milliseconds)]
//   "reset"                                              "reset"
//   "stop"
//
// In place of any reply may come ("error", diagnostic code), after which the process ends.
#pragma once

#include "python/call.h"

namespace kivrel::python {

class PipeMessage {
public:
    explicit PipeMessage(nb::object fields) : fields_(std::move(fields)), tag_(as_text(fields_[0])) {}

    bool is(std::string_view tag) const { return tag_ == tag; }

    /// Counted from 1, after the tag.
    nb::object field(int position) const { return fields_[position]; }

private:
    nb::object fields_;
    std::string tag_;
};

/// Python gives up the GIL in all of these waits.
class ModelPipe {
public:
    explicit ModelPipe(nb::object connection) : connection_(std::move(connection)) {}

    void send(const char* tag, const auto&... fields) const {
        call_method(connection_, "send", std::tuple<const char*, decltype(fields)...>(tag, fields...));
    }

    /// Raises EOFError once the other end has closed.
    PipeMessage receive() const { return PipeMessage(call_method(connection_, "recv")); }

    /// Raises TimeoutError with the text `too_late` if nothing comes in time.
    PipeMessage receive_within(Seconds limit, std::string_view too_late) const {
        if (!as_bool(call_method(connection_, "poll", limit))) raise(PyExc_TimeoutError, too_late);
        return receive();
    }

    void close() const { call_method(connection_, "close"); }

private:
    nb::object connection_;
};

/// For the farewells on a pipe, whose other end may have gone first.
void ignoring_errors(auto action) {
    try {
        action();
    } catch (const nb::python_error&) {
    }
}

}  // namespace kivrel::python
