// The memory under a feature ring.
#pragma once

#include <cstddef>
#include <span>

#include "python/call.h"

namespace kivrel::python {

/// Stays mapped for as long as any copy of it lives, even once its name is gone.
class MemoryBlock {
public:
    static MemoryBlock in_process(std::size_t size);

    /// Under a fresh name, which is removed at the latest with the last copy or when the interpreter exits.
    static MemoryBlock create_shared(std::size_t size);

    /// Another process's block, whose name this one never removes.
    static MemoryBlock attach(std::string_view name);

    std::span<std::byte> bytes() const;

    /// Of a shared block.
    std::string name() const;

    /// Does nothing if the name is gone already or is not ours.
    void remove_name() const;

private:
    MemoryBlock(nb::object owner, nb::handle buffer);

    // A SharedMemory closes itself when it is dropped, which it cannot do before the view has gone.
    nb::object owner_;
    nb::object remover_;
    nb::object view_;
};

}  // namespace kivrel::python
