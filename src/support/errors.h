// The errors that the library throws. src/python/errors.cpp says which Python exception each becomes.
#pragma once

#include <stdexcept>

namespace kivrel {

/// The base of all our errors. Catch this, never std::exception: an exception raised by a host's callback
/// crosses the library as a foreign std::exception and must arrive unchanged.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A value of the right type that cannot be used.
class ValueError : public Error {
public:
    using Error::Error;
};

}  // namespace kivrel
