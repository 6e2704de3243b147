#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

#include <QAccessible>
#include <QPointer>
#include <QWindow>

#include "zorvane_ui/accessibility.hpp"

namespace zorvane_ui::qt {

// Shows a window's accessibility tree to assistive technology through Qt's accessibility
// interfaces, and hands what assistive technology asks back to the tree as requests.
//
// The window's own interface stands for the tree's root node; every other node gets an
// interface of its own when someone first asks for it. The interfaces read the snapshot last
// published, so they answer for the frame on screen while the next one is built.
//
// Everything here runs on the thread of the window's event loop. The bridge must go before
// the window's application does; the window may go first.
class AccessibilityBridge {
  public:
    // `tree` must outlive the bridge. `wake` asks the window for a frame: it is called after a
    // request was queued and when assistive technology comes or goes.
    AccessibilityBridge(QWindow* window, AccessTree& tree, std::function<void()> wake = {});
    ~AccessibilityBridge();
    AccessibilityBridge(const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator=(const AccessibilityBridge&) = delete;

    // Shows `snapshot` from now on and tells assistive technology what changed since the
    // previous one. `zoom` is the size of an interface point in the platform's logical pixels.
    void publish(std::shared_ptr<const AccessSnapshot> snapshot, float zoom);

    // Whether assistive technology listens; while it does not, frames need not build a tree.
    static bool client_active();
    // `client_active`, or Qt's last activation notice said so: a notice need not change it.
    bool listening() const { return listening_ || client_active(); }

    // Where change events go instead of Qt, for tests: on a platform without assistive
    // technology Qt drops them unseen.
    void set_event_sink(std::function<void(QAccessibleEvent&)> sink) { sink_ = std::move(sink); }

    // --- for the interfaces ---
    QWindow* window() const { return window_; }
    AccessTree& tree() const { return tree_; }
    const std::shared_ptr<const AccessSnapshot>& snapshot() const { return snapshot_; }
    // The interface of a node of the shown tree (the window's for the root); null for others.
    QAccessibleInterface* interface_for(AccessId id);
    // Where a node lies on the screen, in logical pixels.
    QRect screen_rect(const Rect& bounds) const;
    void queue(AccessRequest request);

  private:
    class Observer;

    void notify(QAccessibleEvent& event);
    void announce_changes(const AccessSnapshot& before, const AccessSnapshot& after,
                          bool zoom_changed);
    void drop_interfaces_gone_from(const AccessSnapshot& after);

    QPointer<QWindow> window_;
    const QWindow* registered_;  // the registry's key
    AccessTree& tree_;
    std::function<void()> wake_;
    std::function<void(QAccessibleEvent&)> sink_;
    std::shared_ptr<const AccessSnapshot> snapshot_;
    float zoom_ = 1.0f;
    // As Qt's last activation notice said; before any, as its state says.
    bool listening_ = client_active();
    std::unordered_map<AccessId, QAccessible::Id> interfaces_;  // node interfaces made so far
    std::unique_ptr<Observer> observer_;
};

}  // namespace zorvane_ui::qt
