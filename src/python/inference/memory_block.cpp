/*
 * Puts a bytearray or a SharedMemory behind one memoryview, so that bytes() reads both alike. Only
 * create_shared sets a remover, which is why remove_name leaves other blocks alone.
 */
#include "python/inference/memory_block.h"

namespace kivrel::python {
namespace {

nb::object shared_memory(const auto&... arguments) {
    return call_method(import_module("multiprocessing.shared_memory"), "SharedMemory", arguments...);
}

}  // namespace

MemoryBlock::MemoryBlock(nb::object owner, nb::handle buffer)
    : owner_(std::move(owner)), view_(checked(PyMemoryView_FromObject(buffer.ptr()))) {}

MemoryBlock MemoryBlock::in_process(std::size_t size) {
    const nb::object memory = call(nb::handle(&PyByteArray_Type), size);
    return {memory, memory};
}

MemoryBlock MemoryBlock::create_shared(std::size_t size) {
    const nb::object memory = shared_memory(keyword("create", true), keyword("size", size));
    MemoryBlock block(memory, memory.attr("buf"));
    // Tied to the view, not to `memory`: the bound `unlink` keeps `memory` alive, so a finalizer
    // on that would never see it dropped.
    block.remover_ = call_method(import_module("weakref"), "finalize", block.view_, memory.attr("unlink"));
    return block;
}

MemoryBlock MemoryBlock::attach(std::string_view name) {
    // Without this, the resource tracker could remove the creator's name when this process exits.
    const nb::object memory = shared_memory(name, keyword("track", false));
    return {memory, memory.attr("buf")};
}

std::span<std::byte> MemoryBlock::bytes() const {
    const Py_buffer& buffer = *PyMemoryView_GET_BUFFER(view_.ptr());
    return {static_cast<std::byte*>(buffer.buf), static_cast<std::size_t>(buffer.len)};
}

std::string MemoryBlock::name() const { return as_text(owner_.attr("name")); }

void MemoryBlock::remove_name() const {
    try {
        // A finalizer runs its callback at most once, so repeated calls do no harm.
        if (remover_.is_valid()) call(remover_);
    } catch (const nb::python_error& error) {
        if (!error.matches(PyExc_FileNotFoundError)) throw;
    }
}

}  // namespace kivrel::python
