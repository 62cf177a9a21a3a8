// The errors that the library throws. src/python/errors.cpp says which Python exception each becomes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kivrel {

/// The base of all our errors. Catch this, never std::exception: an exception raised by a host's callback
/// crosses the library as a foreign std::exception and must arrive unchanged.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}

    /// All of it: `what()` ends at a NUL, which a text from outside may hold.
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

/// A value of the right type that cannot be used.
class ValueError : public Error {
public:
    using Error::Error;
};

/// A number too large for what is asked of it.
class OverflowError : public Error {
public:
    using Error::Error;
};

/// What would have been an integer division by zero.
class DivisionByZero : public Error {
public:
    using Error::Error;
};

/// A failure that the operating system reported. Python sees the subclass of OSError that belongs to the code.
class OsError : public Error {
public:
    /// A code of `std::generic_category` is an errno value; one of `std::system_category` is the system's own
    /// (on Windows, from GetLastError). `what()` reads as Python's text for the same failure.
    explicit OsError(std::error_code code, std::filesystem::path path = {});
    explicit OsError(std::errc code, std::filesystem::path path = {})
        : OsError(std::make_error_code(code), std::move(path)) {}

    /// A failure that has no code: a plain OSError with this text.
    explicit OsError(const std::string& message) : Error(message) {}

    std::error_code code() const { return code_; }
    const std::filesystem::path& path() const { return path_; }

    /// Whether Python would call it a PermissionError.
    bool is_permission_error() const;
    /// Whether Python would call it a FileNotFoundError.
    bool is_not_found() const { return code_ == std::errc::no_such_file_or_directory; }

protected:
    /// A failure of that kind whose text is someone else's.
    OsError(const std::string& message, std::errc code) : Error(message), code_(std::make_error_code(code)) {}

private:
    std::error_code code_;
    std::filesystem::path path_;
};

/// Missing rights, as a program that was run reported them. Python sees a PermissionError with this text alone.
class PermissionRefused : public OsError {
public:
    explicit PermissionRefused(const std::string& message) : OsError(message, std::errc::permission_denied) {}
};

}  // namespace kivrel
