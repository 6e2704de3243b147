#include "zorvane_instance/error.hpp"

namespace zorvane_instance {

namespace {

class Category final : public std::error_category {
  public:
    const char* name() const noexcept override { return "zorvane_instance"; }
    std::string message(int value) const override {
        switch (static_cast<InstanceErrc>(value)) {
            case InstanceErrc::invalid_data:
                return "invalid data";
            case InstanceErrc::write_zero:
                return "write zero";
            case InstanceErrc::foreign_folder:
                return "not this user's own folder";
        }
        return "unknown error";
    }
};

}  // namespace

const std::error_category& instance_category() noexcept {
    static const Category category;
    return category;
}

std::error_code make_error_code(InstanceErrc errc) noexcept {
    return {static_cast<int>(errc), instance_category()};
}

InstanceError InstanceError::system(int errno_value) {
    return {std::error_code(errno_value, std::system_category()), {}};
}

InstanceError InstanceError::invalid_input(std::string message) {
    return {std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

InstanceError InstanceError::invalid_data(std::string message) {
    return {make_error_code(InstanceErrc::invalid_data), std::move(message)};
}

InstanceError InstanceError::write_zero() {
    return {make_error_code(InstanceErrc::write_zero), "failed to write whole buffer"};
}

InstanceError InstanceError::foreign_folder(std::string message) {
    return {make_error_code(InstanceErrc::foreign_folder), std::move(message)};
}

std::string InstanceError::to_string() const {
    return message.empty() ? code.message() : message;
}

}  // namespace zorvane_instance
