// The refusals of the preset server's client. Each message is a complete sentence that the user may see.
#pragma once

#include "support/errors.h"

namespace kivrel {

/// The base of the family: a handler of it handles every refusal of the client.
class WebDavError : public Error {
public:
    using Error::Error;
};

/// The settings, or the path that an operation was given, cannot be used. Nothing was sent.
class WebDavConfigurationError : public WebDavError {
public:
    using WebDavError::WebDavError;
};

/// The server answered 403.
class WebDavPermissionError : public WebDavError {
public:
    using WebDavError::WebDavError;
};

/// The server answered 404, or a listing holds no entry for the object.
class WebDavNotFoundError : public WebDavError {
public:
    using WebDavError::WebDavError;
};

/// The server answered 409 or 412, or a create-only upload found its target already there.
class WebDavConflictError : public WebDavError {
public:
    using WebDavError::WebDavError;
};

/// An upload failed in transit: the server may or may not have stored it. Read the target back to tell.
class WebDavUncertainResultError : public WebDavError {
public:
    using WebDavError::WebDavError;
};

}  // namespace kivrel
