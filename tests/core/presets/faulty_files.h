// Real files, with an operation that fails on cue.
#pragma once

#include "platform/files.h"
#include "platform/held_folder.h"

namespace kivrel {

class FaultyFiles : public platform::FileSystem {
public:
    /// `once` fails one operation. With `disk_full`, every write after it fails as well; with `lasting`, every
    /// operation after it.
    enum class Fault { once, disk_full, lasting };

    /// Operations count from zero.
    explicit FaultyFiles(int failing_operation, Fault fault = Fault::once) : left_(failing_operation), fault_(fault) {}

    bool has_failed() const { return left_ < 0; }

    /// As on a real disk, a failed write has truncated the file.
    void write(const Path& path, std::string_view bytes) override {
        FileSystem::write(path, "");
        if (has_failed() && fault_ == Fault::disk_full) fail(path);
        count(path).FileSystem::write(path, bytes);
    }
    void copy(const Path& source, const Path& path) override { count(path).FileSystem::copy(source, path); }
    void replace(const Path& source, const Path& path) override { count(path).FileSystem::replace(source, path); }
    void remove(const Path& path) override { count(path).FileSystem::remove(path); }
    bool create_folder(const Path& path) override { return count(path).FileSystem::create_folder(path); }
    void clear_readonly(const Path& path) override { count(path).FileSystem::clear_readonly(path); }
    void write_in(const platform::HeldFolder& folder, std::string_view name, std::string_view bytes) override {
        count(folder.path() / path_from(name)).FileSystem::write_in(folder, name, bytes);
    }
    void replace_in(const platform::HeldFolder& folder, std::string_view name, const platform::HeldFolder& into,
                    std::string_view new_name) override {
        count(into.path() / path_from(new_name)).FileSystem::replace_in(folder, name, into, new_name);
    }
    void remove_in(const platform::HeldFolder& folder, std::string_view name) override {
        count(folder.path() / path_from(name)).FileSystem::remove_in(folder, name);
    }
    void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                          platform::NewFolder access) override {
        count(folder.path() / path_from(name)).FileSystem::create_folder_in(folder, name, access);
    }

    void copy_in(const platform::HeldFolder& folder, std::string_view name,
                 const platform::FileContent& content) override {
        count(folder.path() / path_from(name)).FileSystem::copy_in(folder, name, content);
    }
    void write_like(const Path& path, const platform::FileContent& content) override {
        count(path).FileSystem::write_like(path, content);
    }
    void clear_readonly_in(const platform::HeldFolder& folder, std::string_view name) override {
        count(folder.path() / path_from(name)).FileSystem::clear_readonly_in(folder, name);
    }

private:
    [[noreturn]] static void fail(const Path& path) { throw OsError(std::errc::no_space_on_device, path); }

    FaultyFiles& count(const Path& path) {
        if (left_-- == 0 || (has_failed() && fault_ == Fault::lasting)) fail(path);
        return *this;
    }

    int left_;
    Fault fault_;
};

}  // namespace kivrel
