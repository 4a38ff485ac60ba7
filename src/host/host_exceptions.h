// Error types of the hosting layer.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvane {

// A hosting failure: a message and an errno-style code, composed into one text on first use.
class BaseException : public std::exception {
public:
    BaseException(std::string message, uint32_t code) : message_(std::move(message)), error_code_(code) {}
    ~BaseException() override = default;
    const char* what() const noexcept override;
    uint32_t error_code() const noexcept { return error_code_; }

protected:
    // Built from a code and a ready text; the message stays empty.
    BaseException(uint32_t code, std::string text, int) : error_code_(code), text_(std::move(text)) {}

private:
    std::string message_;
    uint32_t error_code_;
    mutable std::string text_;
};

// The default application domain could not be created; carries the runtime's status.
class HostException : public BaseException {
public:
    HostException(uint32_t status, std::string text) : BaseException(status, std::move(text), 0) {}
};

}  // namespace orvane
