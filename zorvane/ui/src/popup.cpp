#include "zorvane_ui/popup.hpp"

#include <algorithm>
#include <vector>

namespace zorvane_ui {
namespace {

// What is known of one open popup. Temporary: a popup nobody shows during a frame ages out of
// memory with it, which is what closes it.
struct PopupEntry {
    Id parent;  // the popup being shown when this one opened; null for none
    ViewportId viewport;
    Rect rect = Rect::nothing();    // where it was shown last
    Rect opener = Rect::nothing();  // the widget that opened it
    float content_width = 0.0f;     // of what its content used last frame
    Id open_child;                  // the submenu open in it, for menus
    Id escaped_child;    // a submenu Escape closed: hovering its entry does not reopen it
    bool shown = false;  // since it opened
    bool menu = false;
    bool submenu = false;  // opened from an entry of its parent menu: closes with its chain
};

// The ids of open popups (some may have aged out since), and those whose content is being
// built right now, innermost last.
struct PopupRegistry {
    std::vector<Id> open;
    std::vector<Id> showing;
};

const Id registry_id = Id::make("zorvane_ui::popups");

PopupRegistry& registry(IdMemory& memory) {
    return memory.get_or_insert(registry_id, PopupRegistry{}, Lifetime::Persistent);
}

void prune(IdMemory& memory, PopupRegistry& reg) {
    std::erase_if(reg.open, [&](Id id) { return !memory.contains<PopupEntry>(id); });
}

bool descends_from(const IdMemory& memory, Id id, Id ancestor) {
    for (int depth = 0; depth < 32 && !id.is_null(); ++depth) {
        if (id == ancestor) return true;
        const PopupEntry* entry = memory.peek<PopupEntry>(id);
        if (!entry) return false;
        id = entry->parent;
    }
    return false;
}

// Closes `id` and every popup opened from it.
void close_tree(IdMemory& memory, PopupRegistry& reg, Id id) {
    const PopupEntry* closing = memory.peek<PopupEntry>(id);
    if (!closing) return;
    if (PopupEntry* parent = memory.get_mut<PopupEntry>(closing->parent);
        parent && parent->open_child == id) {
        parent->open_child = Id::null();
    }
    // Collect first: removing entries breaks the parent links the search follows.
    std::vector<Id> doomed;
    for (const Id open : reg.open)
        if (descends_from(memory, open, id)) doomed.push_back(open);
    for (const Id gone : doomed) memory.remove<PopupEntry>(gone);
    prune(memory, reg);
}

// The outermost popup of the chain `id` belongs to, climbing through submenus only.
Id menu_root(const IdMemory& memory, Id id) {
    for (int depth = 0; depth < 32; ++depth) {
        const PopupEntry* entry = memory.peek<PopupEntry>(id);
        if (!entry || !entry->submenu || !memory.contains<PopupEntry>(entry->parent)) break;
        id = entry->parent;
    }
    return id;
}

// Whether `pos` lies on a popup of the tree of `root` or on the widget that opened `root`.
bool on_tree(const IdMemory& memory, const PopupRegistry& reg, Id root, Vec2 pos) {
    for (const Id open : reg.open) {
        if (!descends_from(memory, open, root)) continue;
        const PopupEntry* entry = memory.peek<PopupEntry>(open);
        if (entry->rect.contains(pos) || entry->opener.contains(pos)) return true;
    }
    return false;
}

bool has_open_child(const IdMemory& memory, const PopupRegistry& reg, Id id) {
    return std::any_of(reg.open.begin(), reg.open.end(), [&](Id open) {
        const PopupEntry* entry = memory.peek<PopupEntry>(open);
        return entry && entry->parent == id;
    });
}

// Whether the pointer, at `pos` after moving by `delta`, is on its way to `target`: going on in
// its direction it reaches the target's nearer edge.
bool heads_for(const Rect& target, Vec2 pos, Vec2 delta) {
    if (delta.x == 0.0f) return false;
    const Vec2 from = pos - delta;
    const float edge = target.min.x >= from.x ? target.min.x : target.max.x;
    const float t = (edge - from.x) / delta.x;
    if (t < 0.0f) return false;
    const float y = from.y + t * delta.y;
    return target.min.y <= y && y <= target.max.y;
}

LayerId layer_of(Id popup) {
    return {Order::Foreground, popup.value()};
}

void open_entry(IdMemory& memory, Id id, ViewportId viewport, bool menu, bool submenu) {
    PopupRegistry& reg = registry(memory);
    prune(memory, reg);
    if (PopupEntry* entry = memory.get_mut<PopupEntry>(id)) {
        entry->menu = entry->menu || menu;
        return;
    }
    PopupEntry entry;
    entry.parent = reg.showing.empty() ? Id::null() : reg.showing.back();
    entry.viewport = viewport;
    entry.menu = menu;
    entry.submenu = submenu && !entry.parent.is_null();
    memory.insert(id, entry);
    reg.open.push_back(id);
}

}  // namespace

Rect place_popup(const Rect& anchor, Vec2 size, const Rect& screen, PopupSide side, float gap) {
    // Along one axis: after the anchor, else before it, else after it pushed inside.
    const auto beside = [](float lo, float hi, float extent, float min, float max, float gap) {
        if (hi + gap + extent <= max) return hi + gap;
        if (lo - gap - extent >= min) return lo - gap - extent;
        return std::max(min, std::min(hi + gap, max - extent));
    };
    const auto along = [](float start, float extent, float min, float max) {
        return std::max(min, std::min(start, max - extent));
    };
    Vec2 pos;
    if (side == PopupSide::Below) {
        pos.y = beside(anchor.min.y, anchor.max.y, size.y, screen.min.y, screen.max.y, gap);
        pos.x = along(anchor.min.x, size.x, screen.min.x, screen.max.x);
    } else {
        pos.x = beside(anchor.min.x, anchor.max.x, size.x, screen.min.x, screen.max.x, gap);
        pos.y = along(anchor.min.y, size.y, screen.min.y, screen.max.y);
    }
    return Rect::from_min_size(pos, size);
}

Frame popup_frame(const Style& style) {
    Frame frame;
    frame.inner_margin = style.spacing.menu_margin;
    frame.corner_radius = style.visuals.menu_corner_radius;
    frame.fill = style.visuals.window_fill;
    frame.stroke = style.visuals.window_stroke;
    frame.shadow = style.visuals.popup_shadow;
    return frame;
}

void open_popup(Context& ctx, Id id) {
    const ViewportId viewport = ctx.viewport_id();
    ctx.with_memory([&](IdMemory& memory) { open_entry(memory, id, viewport, false, false); });
}

void close_popup(Context& ctx, Id id) {
    ctx.with_memory([&](IdMemory& memory) { close_tree(memory, registry(memory), id); });
}

void toggle_popup(Context& ctx, Id id) {
    if (is_popup_open(ctx, id))
        close_popup(ctx, id);
    else
        open_popup(ctx, id);
}

bool is_popup_open(Context& ctx, Id id) {
    // A look, not a use: asking does not keep a popup alive.
    return ctx.with_memory([&](IdMemory& memory) { return memory.contains<PopupEntry>(id); });
}

bool any_popup_open(Context& ctx) {
    const ViewportId viewport = ctx.viewport_id();
    return ctx.with_memory([&](IdMemory& memory) {
        const PopupRegistry* reg = memory.peek<PopupRegistry>(registry_id);
        return reg && std::any_of(reg->open.begin(), reg->open.end(), [&](Id id) {
                   const PopupEntry* entry = memory.peek<PopupEntry>(id);
                   return entry && entry->viewport == viewport;
               });
    });
}

void close_menu(Context& ctx) {
    ctx.with_memory([&](IdMemory& memory) {
        PopupRegistry& reg = registry(memory);
        if (reg.showing.empty()) return;
        close_tree(memory, reg, menu_root(memory, reg.showing.back()));
    });
}

std::optional<Id> current_popup(Context& ctx) {
    return ctx.with_memory([&](IdMemory& memory) -> std::optional<Id> {
        const PopupRegistry* reg = memory.peek<PopupRegistry>(registry_id);
        if (!reg || reg->showing.empty()) return std::nullopt;
        return reg->showing.back();
    });
}

namespace popup_detail {

void open_menu(Context& ctx, Id id, bool submenu) {
    const ViewportId viewport = ctx.viewport_id();
    ctx.with_memory([&](IdMemory& memory) {
        PopupRegistry& reg = registry(memory);
        prune(memory, reg);
        if (!submenu && reg.showing.empty()) {
            std::vector<Id> others;
            for (const Id open : reg.open) {
                const PopupEntry* entry = memory.peek<PopupEntry>(open);
                if (open != id && entry->menu && entry->parent.is_null() &&
                    entry->viewport == viewport)
                    others.push_back(open);
            }
            for (const Id other : others) close_tree(memory, reg, other);
        }
        if (submenu && !reg.showing.empty()) {
            PopupEntry* parent = memory.get_mut<PopupEntry>(reg.showing.back());
            if (parent && parent->open_child != id) {
                if (!parent->open_child.is_null()) close_tree(memory, reg, parent->open_child);
                parent = memory.get_mut<PopupEntry>(reg.showing.back());
                if (parent) parent->open_child = id;
            }
        }
        open_entry(memory, id, viewport, true, submenu);
    });
}

bool leave_submenu(Context& ctx, Id keep) {
    const PointerState pointer = ctx.pointer();
    return ctx.with_memory([&](IdMemory& memory) {
        PopupRegistry& reg = registry(memory);
        if (reg.showing.empty()) return true;
        const PopupEntry* menu = memory.peek<PopupEntry>(reg.showing.back());
        if (!menu) return true;
        const Id open = menu->open_child;
        const PopupEntry* submenu = memory.peek<PopupEntry>(open);
        if (!submenu || open == keep) return true;
        if (pointer.latest_pos() &&
            heads_for(submenu->rect, *pointer.latest_pos(), pointer.delta()))
            return false;
        close_tree(memory, reg, open);
        return true;
    });
}

void submenu_entry(Context& ctx, Id submenu, bool hovered, bool clicked) {
    if (clicked) {
        open_menu(ctx, submenu, true);
        return;
    }
    // Hovering opens it unless Escape closed it while the pointer stayed on its entry.
    const bool blocked = ctx.with_memory([&](IdMemory& memory) {
        const PopupRegistry* reg = memory.peek<PopupRegistry>(registry_id);
        if (!reg || reg->showing.empty()) return true;
        const PopupEntry* menu = memory.peek<PopupEntry>(reg->showing.back());
        if (!menu || menu->escaped_child != submenu) return !menu;
        if (!hovered) memory.get_mut<PopupEntry>(reg->showing.back())->escaped_child = Id::null();
        return true;
    });
    if (!hovered || blocked || is_popup_open(ctx, submenu)) return;
    if (leave_submenu(ctx, submenu)) open_menu(ctx, submenu, true);
}

std::optional<Shown> begin(Context& ctx, Id id, const Rect& anchor, const Rect& opener,
                           const PopupOptions& options) {
    if (!is_popup_open(ctx, id)) return std::nullopt;
    const PointerState pointer = ctx.pointer();
    const bool escape = ctx.key_pressed(Key::Escape);
    const bool outside_press = options.close_behavior != PopupCloseBehavior::IgnoreClicks &&
                               pointer.button_pressed(PointerButton::Primary) &&
                               pointer.press_origin();
    enum class Verdict { Show, Dismiss, Escape };
    const Verdict verdict = ctx.with_memory([&](IdMemory& memory) {
        PopupRegistry& reg = registry(memory);
        prune(memory, reg);
        PopupEntry* entry = memory.get_mut<PopupEntry>(id);
        if (!entry) return Verdict::Dismiss;  // closed from another thread meanwhile
        entry->opener = opener;
        // The press that led to opening it is no press outside it. A submenu counts the menus
        // it was opened from as its inside.
        if (outside_press && entry->shown) {
            const Id root = menu_root(memory, id);
            if (!on_tree(memory, reg, root, *pointer.press_origin())) {
                close_tree(memory, reg, root);
                return Verdict::Dismiss;
            }
        }
        // Escape is for the innermost popup: the one no other was opened from.
        if (escape && !has_open_child(memory, reg, id)) return Verdict::Escape;
        return Verdict::Show;
    });
    if (verdict == Verdict::Dismiss) return std::nullopt;
    if (verdict == Verdict::Escape && ctx.consume_key(Modifiers::none(), Key::Escape)) {
        ctx.with_memory([&](IdMemory& memory) {
            const PopupEntry* entry = memory.peek<PopupEntry>(id);
            if (PopupEntry* parent = entry ? memory.get_mut<PopupEntry>(entry->parent) : nullptr)
                parent->escaped_child = id;
            close_tree(memory, registry(memory), id);
        });
        return std::nullopt;
    }

    const std::optional<AreaState> remembered = Area::state(ctx, id);
    if (!remembered) {
        // Placed without its size, it may hang off the screen: build the frame again.
        ctx.request_discard("a popup was shown before its size was known");
        ctx.request_repaint();
    }
    const Vec2 size = remembered ? remembered->size : Vec2{};
    Shown shown;
    shown.id = id;
    shown.rect = place_popup(anchor, size, ctx.screen_rect(), options.side, options.gap);
    shown.min_width = options.min_width;
    shown.frame = options.frame ? *options.frame : popup_frame(*ctx.style());
    Id parent;
    ctx.with_memory([&](IdMemory& memory) {
        shown.content_width = options.min_width;
        if (PopupEntry* entry = memory.get_mut<PopupEntry>(id)) {
            entry->shown = true;
            shown.menu = entry->menu;
            shown.content_width = std::max(options.min_width, entry->content_width);
            if (memory.contains<PopupEntry>(entry->parent)) parent = entry->parent;
        }
        registry(memory).showing.push_back(id);
    });
    // Drawn right above the popup it came from, and raised with it.
    if (!parent.is_null()) ctx.set_sublayer(layer_of(parent), layer_of(id));
    // The content's nodes go under the popup's. A popup other than a menu blocks nothing, so
    // it is a group rather than a dialog.
    if (AccessTree* tree = ctx.building_access_tree()) {
        AccessNode node;
        node.id = id.value();
        node.role = shown.menu ? AccessRole::Menu : AccessRole::Group;
        node.bounds = shown.rect;
        (void)tree->push(std::move(node));  // a refused node is pushed all the same
        shown.access_node = true;
    }
    return shown;
}

Ui content_ui(Ui& frame_content, const Shown& shown) {
    const Rect max = frame_content.max_rect();
    return frame_content.child_ui(
        Rect::from_min_size(max.min, {shown.content_width, std::max(max.height(), 0.0f)}),
        Layout::top_down());
}

void finish_content(Ui& frame_content, const Ui& content, const Shown& shown) {
    const Rect used = content.min_rect();
    const bool empty = used.is_negative();
    const float natural = empty ? 0.0f : used.max.x - content.max_rect().min.x;
    const Rect at_least = Rect::from_min_size(content.max_rect().min, {shown.min_width, 0.0f});
    frame_content.advance_past(empty ? at_least : used.union_with(at_least));
    frame_content.ctx().with_memory([&](IdMemory& memory) {
        if (PopupEntry* entry = memory.get_mut<PopupEntry>(shown.id))
            entry->content_width = natural;
    });
}

void end(Context& ctx, const Shown& shown, const Response& area, const PopupOptions& options) {
    if (shown.access_node)
        if (AccessTree* tree = ctx.building_access_tree()) (void)tree->pop();
    std::optional<Vec2> clicked_at;
    if (options.close_behavior == PopupCloseBehavior::CloseOnClick) {
        const PointerState pointer = ctx.pointer();
        if (pointer.button_clicked(PointerButton::Primary)) clicked_at = pointer.latest_pos();
    }
    ctx.with_memory([&](IdMemory& memory) {
        PopupRegistry& reg = registry(memory);
        const auto found = std::find(reg.showing.rbegin(), reg.showing.rend(), shown.id);
        if (found != reg.showing.rend()) reg.showing.erase(std::next(found).base());
        PopupEntry* entry = memory.get_mut<PopupEntry>(shown.id);
        if (!entry) return;  // its content closed it
        entry->rect = area.rect;
        // Closed after the content ran, so the widget clicked in it saw its click.
        if (clicked_at && area.rect.contains(*clicked_at)) close_tree(memory, reg, shown.id);
    });
}

}  // namespace popup_detail
}  // namespace zorvane_ui
