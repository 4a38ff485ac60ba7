#include "host/host_exceptions.h"

#include <cstring>

namespace orvane {

const char* BaseException::what() const noexcept {
    if (text_.empty()) {
        try {
            text_ = message_;
            // Code 0 is no error: strerror would add "Success" to the message.
            if (error_code_ != 0) {
                if (!message_.empty()) text_ += ": ";
                text_ += std::strerror(static_cast<int>(error_code_));
            }
        } catch (...) {
            return "hosting error";
        }
    }
    return text_.c_str();
}

}  // namespace orvane
