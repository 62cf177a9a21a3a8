// Memory that other processes reach by its name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kivrel::platform {

/// A view of a named file mapping on Windows, of POSIX shared memory on Linux. Failures are OsErrors.
class SharedBlock {
public:
    /// Creates the block, zeroed, or opens the one of that name as it is. The name is ASCII. Closing never removes
    /// a block from under another process.
    SharedBlock(const std::string& name, std::size_t size);

    /// Aligned to a page.
    void* data() const { return view_.get(); }

    void flush() const;

private:
    std::shared_ptr<void> view_;
    std::size_t size_;
};

}  // namespace kivrel::platform
