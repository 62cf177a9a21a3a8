#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

#include "platform/linux/descriptor.h"

namespace kivrel::platform {

SharedBlock::SharedBlock(const std::string& name, std::size_t size) : size_(size) {
    const std::string path = "/" + name;
    const auto failure = [&](int code) { return OsError(std::errc{code}, path); };

    const Descriptor file(checked_call(path, [&] { return shm_open(path.c_str(), O_RDWR | O_CREAT, 0600); }));

    // Unlike ftruncate this never shrinks a block, and reports a full /dev/shm now, not as a SIGBUS at the first write.
    if (const int code = posix_fallocate(file.get(), 0, static_cast<off_t>(size))) throw failure(code);
    void* const view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (view == MAP_FAILED) throw failure(errno);
    view_.reset(view, [size](void* mapped) { munmap(mapped, size); });
}

void SharedBlock::flush() const {
    if (msync(data(), size_, MS_ASYNC) != 0) throw OsError(std::errc{errno});
}

}  // namespace kivrel::platform
