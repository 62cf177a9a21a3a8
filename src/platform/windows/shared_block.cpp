#include "platform/shared_block.h"

#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

SharedBlock::SharedBlock(const std::string& name, std::size_t size) : size_(size) {
    Handle mapping = own(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                            widen(name).c_str()));
    if (!mapping) throw_last_error({});
    void* const view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size);
    if (!view) throw_last_error({});
    // The view alone would keep the memory but not its name, so the handle lives as long.
    view_.reset(view, [owner = std::shared_ptr<void>(std::move(mapping))](void* mapped) { UnmapViewOfFile(mapped); });
}

void SharedBlock::flush() const {
    if (!FlushViewOfFile(data(), size_)) throw_last_error({});
}

}  // namespace kivrel::platform
