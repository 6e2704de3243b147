#pragma once

#include <memory>
#include <optional>

#include "zorvane_shell/shell_app.hpp"

namespace zorvane_shell {

struct AppCell;

// Where the shell keeps the application state while no window holds it. Copies share one cell
// (single thread only). Every access borrows the cell for one step; borrowing it again while a
// borrow is active is a programming error and fatal.
class AppSlot {
  public:
    AppSlot();
    explicit AppSlot(std::unique_ptr<ShellApp> app);

    class Borrow {
      public:
        Borrow(Borrow&&) = delete;
        ~Borrow();
        std::unique_ptr<ShellApp>& state() { return *state_; }
        ShellApp* operator->() { return state_->get(); }
        explicit operator bool() const { return *state_ != nullptr; }

      private:
        friend class AppSlot;
        explicit Borrow(std::shared_ptr<AppCell> cell);
        std::shared_ptr<AppCell> cell_;
        std::unique_ptr<ShellApp>* state_;
    };

    Borrow borrow() const;

  private:
    std::shared_ptr<AppCell> cell_;
};

// A window's hold on the application state, from the window's creation until `release` gives
// the state back to the slot.
class WindowLease {
  public:
    WindowLease(std::unique_ptr<ShellApp> app, AppSlot slot);
    WindowLease(WindowLease&&) noexcept;
    WindowLease& operator=(WindowLease&&) = delete;
    ~WindowLease();

    // The state; fatal when it has been given back ("held until dropped").
    ShellApp& app();
    bool holds() const { return app_ != nullptr; }

    // Puts the state back into the slot (replacing and releasing any state found there) and
    // drops the slot reference. Later calls do nothing.
    void release();

  private:
    std::unique_ptr<ShellApp> app_;
    std::optional<AppSlot> slot_;
};

}  // namespace zorvane_shell
