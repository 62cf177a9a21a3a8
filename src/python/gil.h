// Giving up and taking the GIL, safely even while the interpreter exits.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <mutex>
#include <optional>

namespace kivrel::python {

namespace nb = nanobind;

/// Never returns; the thread ends with the process.
[[noreturn]] void park();

/// An exiting CPython 3.13.0 ends any other thread that asks for the GIL by unwinding it, which aborts the
/// process once it reaches C++ frames. Park the thread before that, as later versions do themselves.
auto parked_at_exit(auto c_api_call) {
    struct Guard {
        bool returned = false;
        ~Guard() {
            if (!returned) park();
        }
    } guard;
    auto result = c_api_call();
    guard.returned = true;
    return result;
}

/// A scope in which other Python threads run. Nests, and does nothing on a thread without the GIL.
class WithoutGil {
public:
    WithoutGil();
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;
    ~WithoutGil();

private:
    PyThreadState* state_;
};

/// A scope in which any thread may use Python. Nests, and is nearly free when the GIL is held already.
class WithGil {
public:
    WithGil();
    WithGil(const WithGil&) = delete;
    WithGil& operator=(const WithGil&) = delete;
    ~WithGil();

private:
    std::optional<PyGILState_STATE> state_;
};

decltype(auto) without_gil(auto&& work) {
    const WithoutGil released;
    return work();
}

/// The way to wait for a CallbackMutex.
void wait_without_gil(std::mutex& busy);

/// A reference that plain C++ may copy and drop on any thread. Dropping the last copy takes the GIL.
class SharedObject {
public:
    explicit SharedObject(nb::handle object);

    /// To be used with the GIL.
    nb::handle get() const { return object_.get(); }

private:
    std::shared_ptr<PyObject> object_;
};

}  // namespace kivrel::python
