#include "python/gil.h"

#include <chrono>
#include <thread>

namespace kivrel::python {
namespace {

// Not PyGILState_Check, which says yes on every thread once the interpreter is gone.
bool holds_gil() { return PyThreadState_GetUnchecked() != nullptr; }

void drop_reference(PyObject* object) {
    if (!holds_gil() && Py_IsFinalizing()) return;  // A leak at exit is better than a parked thread.
    const WithGil gil;
    parked_at_exit([object] { return Py_DecRef(object), true; });  // May run a finaliser.
}

}  // namespace

void park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours{1});
}

WithoutGil::WithoutGil() : state_(holds_gil() ? PyEval_SaveThread() : nullptr) {}

WithoutGil::~WithoutGil() {
    if (state_) parked_at_exit([this] { return PyEval_RestoreThread(state_), true; });
}

WithGil::WithGil() {
    if (holds_gil()) return;
    if (Py_IsFinalizing() && !PyGILState_GetThisThreadState()) park();  // Too late for a new thread state.
    state_ = parked_at_exit(PyGILState_Ensure);
}

WithGil::~WithGil() {
    if (state_) PyGILState_Release(*state_);
}

void wait_without_gil(std::mutex& busy) {
    const WithoutGil released;
    busy.lock();
}

SharedObject::SharedObject(nb::handle object) : object_(object.inc_ref().ptr(), drop_reference) {}

}  // namespace kivrel::python
