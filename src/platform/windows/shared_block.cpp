#include "platform/shared_block.h"

#include "platform/windows/handle.h"
#include "support/errors.h"

namespace kivrel::platform {
namespace {

[[noreturn]] void fail() { throw OsError(std::error_code(static_cast<int>(GetLastError()), std::system_category())); }

}  // namespace

SharedBlock::SharedBlock(const std::string& name, std::size_t size) : size_(size) {
    const std::wstring wide_name(name.begin(), name.end());
    Handle mapping = own(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                            wide_name.c_str()));
    if (!mapping) fail();
    void* const view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size);
    if (!view) fail();
    // The view alone would keep the memory but not its name, so the handle lives as long.
    view_.reset(view, [owner = std::shared_ptr<void>(std::move(mapping))](void* mapped) { UnmapViewOfFile(mapped); });
}

void SharedBlock::flush() const {
    if (!FlushViewOfFile(data(), size_)) fail();
}

}  // namespace kivrel::platform
