#include "corvana_runtime/io_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_runtime {

namespace {

std::string_view kind_of(int code) {
    switch (code) {
        case ENOENT:
            return "NotFound";
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case ECONNREFUSED:
            return "ConnectionRefused";
        case ECONNRESET:
            return "ConnectionReset";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ENOTCONN:
            return "NotConnected";
        case EADDRINUSE:
            return "AddrInUse";
        case EADDRNOTAVAIL:
            return "AddrNotAvailable";
        case EPIPE:
            return "BrokenPipe";
        case EEXIST:
            return "AlreadyExists";
        case EAGAIN:
            return "WouldBlock";
        case EINVAL:
            return "InvalidInput";
        case ETIMEDOUT:
            return "TimedOut";
        case EINTR:
            return "Interrupted";
        case ENOSPC:
            return "StorageFull";
        case ENOMEM:
            return "OutOfMemory";
        default:
            return "Uncategorized";
    }
}

}  // namespace

IoError IoError::os(int code) {
    return {std::string(kind_of(code)), std::generic_category().message(code), code};
}

std::string IoError::to_string() const {
    if (os_code) return fmt::format("{} (os error {})", message, *os_code);
    return message;
}

std::string IoError::debug_string() const {
    if (os_code)
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code, kind,
                           debug_quoted(message));
    return fmt::format("Custom {{ kind: {}, error: {} }}", kind, debug_quoted(message));
}

}  // namespace corvana_runtime
