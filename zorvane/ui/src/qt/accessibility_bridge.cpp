#include "qt/accessibility_bridge.hpp"

#include <bit>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include <QAccessibleActionInterface>
#include <QAccessibleEvent>
#include <QAccessibleInterface>
#include <QAccessibleObject>
#include <QAccessibleStateChangeEvent>
#include <QAccessibleValueChangeEvent>
#include <QAccessibleValueInterface>
#include <QGuiApplication>
#include <QRectF>
#include <QVariant>

namespace zorvane_ui::qt {
namespace {

// Qt names no action for this; assistive technology sees it by this name.
const QString& scroll_into_view_action() {
    static const QString name = QStringLiteral("ScrollIntoView");
    return name;
}

// Qt finds a window's interface through a factory, a plain function without user data, so the
// bridges must be findable by window from anywhere: a process-wide registry.
struct Registry {
    std::mutex mutex;
    std::unordered_map<const QWindow*, AccessibilityBridge*> bridges;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

AccessibilityBridge* bridge_of(const QWindow* window) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const auto found = reg.bridges.find(window);
    return found == reg.bridges.end() ? nullptr : found->second;
}

QAccessible::Role to_role(AccessRole role) {
    switch (role) {
        case AccessRole::Unknown:
            return QAccessible::Client;
        case AccessRole::Window:
            return QAccessible::Window;
        case AccessRole::Pane:
            return QAccessible::Pane;
        case AccessRole::Group:
            return QAccessible::Grouping;
        case AccessRole::Dialog:
            return QAccessible::Dialog;
        case AccessRole::Button:
            return QAccessible::Button;
        case AccessRole::CheckBox:
            return QAccessible::CheckBox;
        case AccessRole::RadioButton:
            return QAccessible::RadioButton;
        case AccessRole::ComboBox:
            return QAccessible::ComboBox;
        case AccessRole::TextInput:
            return QAccessible::EditableText;
        case AccessRole::Label:
            return QAccessible::StaticText;
        case AccessRole::Link:
            return QAccessible::Link;
        case AccessRole::Image:
            return QAccessible::Graphic;
        case AccessRole::List:
            return QAccessible::List;
        case AccessRole::ListItem:
            return QAccessible::ListItem;
        case AccessRole::Menu:
            return QAccessible::PopupMenu;
        case AccessRole::MenuItem:
            return QAccessible::MenuItem;
        case AccessRole::TabList:
            return QAccessible::PageTabList;
        case AccessRole::Tab:
            return QAccessible::PageTab;
        case AccessRole::Tooltip:
            return QAccessible::ToolTip;
        // Qt has no role of its own for a scrolled region; a pane is what readers expect.
        case AccessRole::ScrollArea:
            return QAccessible::Pane;
        case AccessRole::ProgressIndicator:
            return QAccessible::ProgressBar;
        case AccessRole::Slider:
            return QAccessible::Slider;
        case AccessRole::Splitter:
            return QAccessible::Splitter;
        case AccessRole::Separator:
            return QAccessible::Separator;
    }
    return QAccessible::Client;
}

QAccessible::State to_state(const AccessNode& node) {
    const AccessStates& in = node.states;
    QAccessible::State out;
    out.disabled = in.disabled;
    out.focusable = in.focusable || in.focused;
    out.focused = in.focused;
    out.selectable = in.selectable;
    out.selected = in.selected;
    out.checkable = in.checked != CheckState::NotCheckable;
    out.checked = in.checked == CheckState::Checked;
    out.checkStateMixed = in.checked == CheckState::Mixed;
    out.expandable = in.expansion != Expansion::NotExpandable;
    out.expanded = in.expansion == Expansion::Expanded;
    out.collapsed = in.expansion == Expansion::Collapsed;
    out.invisible = in.hidden;
    out.readOnly = in.read_only;
    out.editable = node.role == AccessRole::TextInput && !in.read_only && !in.disabled;
    out.multiLine = in.multiline;
    out.passwordEdit = in.password;
    out.linked = node.role == AccessRole::Link;
    return out;
}

// The bits that differ between two states, as a state change event wants them.
QAccessible::State changed_bits(const QAccessible::State& a, const QAccessible::State& b) {
    return std::bit_cast<QAccessible::State>(std::bit_cast<quint64>(a) ^ std::bit_cast<quint64>(b));
}

QString to_qstring(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString value_text(const AccessNode& node) {
    if (node.value.empty() && node.range) return QString::number(node.range->value);
    return to_qstring(node.value);
}

QAccessibleInterface* child_at(AccessibilityBridge& bridge, AccessId parent, int x, int y) {
    const AccessSnapshot& tree = *bridge.snapshot();
    const auto children = tree.children(parent);
    // Later children are painted over earlier ones, so they win a point both cover.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const AccessNode* node = tree.find(*it);
        if (!node || node->states.hidden) continue;
        if (bridge.screen_rect(node->bounds).contains(x, y)) return bridge.interface_for(*it);
    }
    return nullptr;
}

// The focused node, when it lies below `ancestor`.
QAccessibleInterface* focus_below(AccessibilityBridge& bridge, AccessId ancestor) {
    const AccessSnapshot& tree = *bridge.snapshot();
    const AccessNode* focused = tree.focused();
    if (!focused || focused->id == ancestor) return nullptr;
    for (const AccessNode* up = tree.parent(focused->id); up; up = tree.parent(up->id))
        if (up->id == ancestor) return bridge.interface_for(focused->id);
    return nullptr;
}

int index_among(AccessibilityBridge& bridge, AccessId parent, const QAccessibleInterface* child);

// One node of the tree other than the root.
class NodeInterface final : public QAccessibleInterface,
                            public QAccessibleActionInterface,
                            public QAccessibleValueInterface {
  public:
    NodeInterface(AccessibilityBridge& bridge, AccessId id) : bridge_(bridge), id_(id) {}

    AccessibilityBridge& bridge() const { return bridge_; }
    AccessId id() const { return id_; }

    bool isValid() const override { return node() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bridge_.window(); }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        QList<QPair<QAccessibleInterface*, QAccessible::Relation>> out;
        const AccessNode* self = node();
        if (!self || !self->labelled_by || !(match & QAccessible::Label)) return out;
        if (auto* label = bridge_.interface_for(*self->labelled_by))
            out.append({label, QAccessible::Label});
        return out;
    }

    QAccessibleInterface* focusChild() const override { return focus_below(bridge_, id_); }
    QAccessibleInterface* childAt(int x, int y) const override {
        return child_at(bridge_, id_, x, y);
    }

    QAccessibleInterface* parent() const override {
        const AccessNode* up = bridge_.snapshot()->parent(id_);
        return up ? bridge_.interface_for(up->id) : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        const auto children = bridge_.snapshot()->children(id_);
        if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return nullptr;
        return bridge_.interface_for(children[static_cast<std::size_t>(index)]);
    }
    int childCount() const override {
        return static_cast<int>(bridge_.snapshot()->children(id_).size());
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return index_among(bridge_, id_, child);
    }

    QString text(QAccessible::Text kind) const override {
        const AccessNode* self = node();
        if (!self) return {};
        switch (kind) {
            case QAccessible::Name:
                return to_qstring(self->label);
            case QAccessible::Value:
                return value_text(*self);
            case QAccessible::Description:
                return to_qstring(self->description);
            default:
                return {};
        }
    }
    void setText(QAccessible::Text kind, const QString& text) override {
        if (kind != QAccessible::Value) return;
        bridge_.queue(AccessRequest{id_, AccessAction::SetValue, text.toStdString()});
    }

    QRect rect() const override {
        const AccessNode* self = node();
        return self ? bridge_.screen_rect(self->bounds) : QRect();
    }
    QAccessible::Role role() const override {
        const AccessNode* self = node();
        return self ? to_role(self->role) : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        const AccessNode* self = node();
        if (!self) {
            QAccessible::State gone;
            gone.invalid = true;
            return gone;
        }
        return to_state(*self);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        const AccessNode* self = node();
        if (!self) return nullptr;
        if (type == QAccessible::ActionInterface && self->actions.any())
            return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::ValueInterface && self->range)
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    // QAccessibleActionInterface
    QStringList actionNames() const override {
        QStringList names;
        const AccessNode* self = node();
        if (!self) return names;
        if (self->actions.click) {
            names << pressAction();
            if (self->states.checked != CheckState::NotCheckable) names << toggleAction();
        }
        if (self->actions.focus) names << setFocusAction();
        if (self->actions.scroll_into_view) names << scroll_into_view_action();
        return names;
    }
    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction())
            bridge_.queue(AccessRequest{id_, AccessAction::Click, {}});
        else if (name == setFocusAction())
            bridge_.queue(AccessRequest{id_, AccessAction::Focus, {}});
        else if (name == scroll_into_view_action())
            bridge_.queue(AccessRequest{id_, AccessAction::ScrollIntoView, {}});
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // QAccessibleValueInterface
    QVariant currentValue() const override { return range_part(&AccessRange::value); }
    QVariant maximumValue() const override { return range_part(&AccessRange::max); }
    QVariant minimumValue() const override { return range_part(&AccessRange::min); }
    QVariant minimumStepSize() const override { return range_part(&AccessRange::step); }
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok) bridge_.queue(AccessRequest{id_, AccessAction::SetValue, number});
    }

  private:
    const AccessNode* node() const {
        const auto& tree = bridge_.snapshot();
        // The root is the window's own interface, never a node interface.
        if (!tree || tree->root_id() == id_) return nullptr;
        return tree->find(id_);
    }

    QVariant range_part(double AccessRange::*part) const {
        const AccessNode* self = node();
        if (!self || !self->range) return {};
        return QVariant((*self->range).*part);
    }

    AccessibilityBridge& bridge_;
    AccessId id_;
};

int index_among(AccessibilityBridge& bridge, AccessId parent, const QAccessibleInterface* child) {
    const auto* node = dynamic_cast<const NodeInterface*>(child);
    if (!node || &node->bridge() != &bridge) return -1;
    const auto children = bridge.snapshot()->children(parent);
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i] == node->id()) return static_cast<int>(i);
    return -1;
}

// The window itself, standing for the root node. Qt keeps it for the window's life; it finds
// the window's bridge anew on each call, since the bridge may come and go meanwhile.
class WindowInterface final : public QAccessibleObject {
  public:
    explicit WindowInterface(QWindow* window) : QAccessibleObject(window) {}

    QWindow* window() const override { return qobject_cast<QWindow*>(object()); }

    QAccessibleInterface* focusChild() const override {
        auto* bridge = bridge_of(window());
        return bridge ? focus_below(*bridge, root()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        auto* bridge = bridge_of(window());
        return bridge ? child_at(*bridge, root(), x, y) : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(qApp);
    }
    QAccessibleInterface* child(int index) const override {
        auto* bridge = bridge_of(window());
        if (!bridge) return nullptr;
        const auto children = bridge->snapshot()->children(root());
        if (index < 0 || static_cast<std::size_t>(index) >= children.size()) return nullptr;
        return bridge->interface_for(children[static_cast<std::size_t>(index)]);
    }
    int childCount() const override {
        auto* bridge = bridge_of(window());
        return bridge ? static_cast<int>(bridge->snapshot()->children(root()).size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        auto* bridge = bridge_of(window());
        return bridge ? index_among(*bridge, root(), child) : -1;
    }
    QString text(QAccessible::Text kind) const override {
        QWindow* own = window();
        if (kind != QAccessible::Name || !own) return {};
        auto* bridge = bridge_of(own);
        const AccessNode* node = bridge ? bridge->snapshot()->find(root()) : nullptr;
        return node && !node->label.empty() ? to_qstring(node->label) : own->title();
    }
    QRect rect() const override {
        QWindow* own = window();
        return own ? QRect(own->mapToGlobal(QPoint(0, 0)), own->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override {
        QAccessible::State out;
        if (QWindow* own = window()) {
            out.active = own->isActive();
            out.invisible = !own->isVisible();
        }
        return out;
    }

  private:
    AccessId root() const {
        auto* bridge = bridge_of(window());
        return bridge ? bridge->snapshot()->root_id() : 0;
    }
};

QAccessibleInterface* window_factory(const QString&, QObject* object) {
    auto* window = qobject_cast<QWindow*>(object);
    if (!window || !bridge_of(window)) return nullptr;
    return new WindowInterface(window);
}

}  // namespace

class AccessibilityBridge::Observer final : public QAccessible::ActivationObserver {
  public:
    explicit Observer(AccessibilityBridge& bridge) : bridge_(bridge) {}
    void accessibilityActiveChanged(bool active) override {
        bridge_.listening_ = active;
        if (bridge_.wake_) bridge_.wake_();
    }

  private:
    AccessibilityBridge& bridge_;
};

AccessibilityBridge::AccessibilityBridge(QWindow* window, AccessTree& tree,
                                         std::function<void()> wake)
    : window_(window),
      registered_(window),
      tree_(tree),
      wake_(std::move(wake)),
      snapshot_(tree.snapshot()),
      observer_(std::make_unique<Observer>(*this)) {
    static std::once_flag factory_installed;
    std::call_once(factory_installed, [] { QAccessible::installFactory(window_factory); });
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        reg.bridges[window] = this;
    }
    QAccessible::installActivationObserver(observer_.get());
}

AccessibilityBridge::~AccessibilityBridge() {
    QAccessible::removeActivationObserver(observer_.get());
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        // By the pointer given, not `window_`: the window may be gone and the pointer null.
        const auto found = reg.bridges.find(registered_);
        if (found != reg.bridges.end() && found->second == this) reg.bridges.erase(found);
    }
    for (const auto& [id, qt_id] : interfaces_)
        if (QAccessible::accessibleInterface(qt_id)) QAccessible::deleteAccessibleInterface(qt_id);
}

bool AccessibilityBridge::client_active() {
    return QAccessible::isActive();
}

QAccessibleInterface* AccessibilityBridge::interface_for(AccessId id) {
    if (id == snapshot_->root_id())
        return window_ ? QAccessible::queryAccessibleInterface(window_.data()) : nullptr;
    if (!snapshot_->find(id)) return nullptr;
    if (const auto found = interfaces_.find(id); found != interfaces_.end())
        if (auto* existing = QAccessible::accessibleInterface(found->second)) return existing;
    auto* made = new NodeInterface(*this, id);
    interfaces_[id] = QAccessible::registerAccessibleInterface(made);
    return made;
}

QRect AccessibilityBridge::screen_rect(const Rect& bounds) const {
    if (!std::isfinite(bounds.min.x) || !std::isfinite(bounds.min.y) ||
        !std::isfinite(bounds.max.x) || !std::isfinite(bounds.max.y))
        return {};
    const QPoint origin = window_ ? window_->mapToGlobal(QPoint(0, 0)) : QPoint();
    const QRectF scaled(origin.x() + bounds.min.x * zoom_, origin.y() + bounds.min.y * zoom_,
                        std::max(0.0f, bounds.width()) * zoom_,
                        std::max(0.0f, bounds.height()) * zoom_);
    return scaled.toAlignedRect();
}

void AccessibilityBridge::queue(AccessRequest request) {
    // A request for a node that is gone or disabled by now is dropped, as if never made.
    if (tree_.request(std::move(request)) && wake_) wake_();
}

void AccessibilityBridge::publish(std::shared_ptr<const AccessSnapshot> snapshot, float zoom) {
    if (!snapshot) snapshot = std::make_shared<const AccessSnapshot>();
    const bool zoom_changed = zoom != zoom_;
    zoom_ = zoom;
    auto before = std::exchange(snapshot_, std::move(snapshot));
    if ((before != snapshot_ || zoom_changed) && (sink_ || client_active()))
        announce_changes(*before, *snapshot_, zoom_changed);
    drop_interfaces_gone_from(*snapshot_);
}

void AccessibilityBridge::notify(QAccessibleEvent& event) {
    if (sink_)
        sink_(event);
    else
        QAccessible::updateAccessibility(&event);
}

void AccessibilityBridge::announce_changes(const AccessSnapshot& before,
                                           const AccessSnapshot& after, bool zoom_changed) {
    const AccessId root = after.root_id();
    const auto known = [&](AccessId id) -> QAccessibleInterface* {
        if (id == root) return interface_for(id);
        const auto found = interfaces_.find(id);
        return found == interfaces_.end() ? nullptr
                                          : QAccessible::accessibleInterface(found->second);
    };
    const auto same_children = [&](AccessId id) {
        const auto a = before.children(id);
        const auto b = after.children(id);
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    };

    for (const AccessNode& node : after.nodes()) {
        const AccessNode* old = before.find(node.id);
        if (!old) {
            // Only announced where assistive technology has looked: it finds the rest of a new
            // branch by walking down from there.
            const AccessNode* up = after.parent(node.id);
            if (up && before.find(up->id) && known(up->id)) {
                if (auto* iface = interface_for(node.id)) {
                    QAccessibleEvent created(iface, QAccessible::ObjectCreated);
                    notify(created);
                }
            }
            continue;
        }
        QAccessibleInterface* iface = known(node.id);
        if (!iface) continue;
        if (node.label != old->label) {
            QAccessibleEvent event(iface, QAccessible::NameChanged);
            notify(event);
        }
        if (node.description != old->description) {
            QAccessibleEvent event(iface, QAccessible::DescriptionChanged);
            notify(event);
        }
        if (node.value != old->value || node.range != old->range) {
            QAccessibleValueChangeEvent event(
                iface, node.range ? QVariant(node.range->value) : QVariant(value_text(node)));
            notify(event);
        }
        if (const auto changed = changed_bits(to_state(*old), to_state(node));
            !(changed == QAccessible::State())) {
            QAccessibleStateChangeEvent event(iface, changed);
            notify(event);
        }
        if (node.bounds != old->bounds || zoom_changed) {
            QAccessibleEvent event(iface, QAccessible::LocationChanged);
            notify(event);
        }
        if (!same_children(node.id)) {
            QAccessibleEvent event(iface, QAccessible::ObjectReorder);
            notify(event);
        }
    }

    for (const auto& [id, qt_id] : interfaces_) {
        if (after.find(id) && id != root) continue;
        if (auto* iface = QAccessible::accessibleInterface(qt_id)) {
            QAccessibleEvent destroyed(iface, QAccessible::ObjectDestroyed);
            notify(destroyed);
        }
    }

    const AccessNode* focus_now = after.focused();
    const AccessNode* focus_then = before.focused();
    if (focus_now && (!focus_then || focus_then->id != focus_now->id)) {
        if (auto* iface = interface_for(focus_now->id)) {
            QAccessibleEvent event(iface, QAccessible::Focus);
            notify(event);
        }
    }
}

void AccessibilityBridge::drop_interfaces_gone_from(const AccessSnapshot& after) {
    const AccessId root = after.root_id();
    for (auto it = interfaces_.begin(); it != interfaces_.end();) {
        if (after.find(it->first) && it->first != root) {
            ++it;
            continue;
        }
        if (QAccessible::accessibleInterface(it->second))
            QAccessible::deleteAccessibleInterface(it->second);
        it = interfaces_.erase(it);
    }
}

}  // namespace zorvane_ui::qt
