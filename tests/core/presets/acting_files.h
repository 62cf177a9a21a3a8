// Real files, with another party acting just before each change: a fault seam for what someone else does meanwhile.
#pragma once

#include <functional>
#include <utility>

#include "platform/files.h"
#include "platform/held_folder.h"

namespace kivrel {

// Calls the given function, then makes the change through the base class in the same call, so
// whatever the function did to the disk is already there when the real operation starts. A
// function that throws stops the change, as the base is then not reached. Operations that are not
// overridden here run unannounced.
class ActingFiles : public platform::FileSystem {
public:
    // Kinds, not operations: write, write_in and write_like all arrive as write, so the function
    // must tell them apart by path.
    enum class Change { write, copy, replace, remove, create_folder };

    // An empty function would throw std::bad_function_call at the first announced change, before
    // the base touches a file.
    explicit ActingFiles(std::function<void(Change, const Path&)> before) : before_(std::move(before)) {}

    void write(const Path& path, std::string_view bytes) override {
        before_(Change::write, path);
        FileSystem::write(path, bytes);
    }
    void copy(const Path& source, const Path& path) override {
        before_(Change::copy, path);
        FileSystem::copy(source, path);
    }
    // Names the destination alone; the function is not told the source.
    void replace(const Path& source, const Path& path) override {
        before_(Change::replace, path);
        FileSystem::replace(source, path);
    }
    void remove(const Path& path) override {
        before_(Change::remove, path);
        FileSystem::remove(path);
    }
    bool create_folder(const Path& path) override {
        before_(Change::create_folder, path);
        return FileSystem::create_folder(path);
    }
    // The joined path is only for the function. The base still gets the held folder and the name
    // as they came.
    void write_in(const platform::HeldFolder& folder, std::string_view name, std::string_view bytes) override {
        before_(Change::write, folder.path() / path_from(name));
        FileSystem::write_in(folder, name, bytes);
    }
    // Moving "a" from one held folder to "b" in another announces the second folder's path with
    // "b".
    void replace_in(const platform::HeldFolder& folder, std::string_view name, const platform::HeldFolder& into,
                    std::string_view new_name) override {
        before_(Change::replace, into.path() / path_from(new_name));
        FileSystem::replace_in(folder, name, into, new_name);
    }
    void remove_in(const platform::HeldFolder& folder, std::string_view name) override {
        before_(Change::remove, folder.path() / path_from(name));
        FileSystem::remove_in(folder, name);
    }
    void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                          platform::NewFolder access) override {
        before_(Change::create_folder, folder.path() / path_from(name));
        FileSystem::create_folder_in(folder, name, access);
    }

    void copy_in(const platform::HeldFolder& folder, std::string_view name,
                 const platform::FileContent& content) override {
        before_(Change::copy, folder.path() / path_from(name));
        FileSystem::copy_in(folder, name, content);
    }
    void write_like(const Path& path, const platform::FileContent& content) override {
        before_(Change::write, path);
        FileSystem::write_like(path, content);
    }

private:
    std::function<void(Change, const Path&)> before_;
};

}  // namespace kivrel
