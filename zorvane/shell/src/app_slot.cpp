#include "zorvane_shell/app_slot.hpp"

#include <utility>

#include "fatal.hpp"

namespace zorvane_shell {

struct AppCell {
    std::unique_ptr<ShellApp> app;
    bool borrowed = false;
};

AppSlot::AppSlot() : cell_(std::make_shared<AppCell>()) {}

AppSlot::AppSlot(std::unique_ptr<ShellApp> app) : AppSlot() {
    cell_->app = std::move(app);
}

AppSlot::Borrow AppSlot::borrow() const {
    return Borrow(cell_);
}

AppSlot::Borrow::Borrow(std::shared_ptr<AppCell> cell)
    : cell_(std::move(cell)), state_(&cell_->app) {
    if (cell_->borrowed) fatal("the app slot is already borrowed");
    cell_->borrowed = true;
}

AppSlot::Borrow::~Borrow() {
    cell_->borrowed = false;
}

WindowLease::WindowLease(std::unique_ptr<ShellApp> app, AppSlot slot)
    : app_(std::move(app)), slot_(std::move(slot)) {}

WindowLease::WindowLease(WindowLease&& other) noexcept
    : app_(std::move(other.app_)), slot_(std::exchange(other.slot_, std::nullopt)) {}

WindowLease::~WindowLease() {
    release();
}

ShellApp& WindowLease::app() {
    if (!app_) fatal("held until dropped");
    return *app_;
}

void WindowLease::release() {
    if (app_ && slot_) {
        auto borrow = slot_->borrow();
        // Should a state already sit there, it is released and ours takes its place.
        borrow.state() = std::move(app_);
    }
    app_.reset();
    slot_.reset();
}

}  // namespace zorvane_shell
