#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorvane_ui/geometry.hpp"

// The accessibility tree: what each frame tells assistive technology about the interface, and
// what assistive technology asks of it in return.
namespace zorvane_ui {

// Names a node; the same widget keeps the same id from frame to frame.
using AccessId = std::uint64_t;

enum class AccessRole : std::uint8_t {
    Unknown,
    Window,
    Pane,
    Group,
    Dialog,
    Button,
    CheckBox,
    RadioButton,
    ComboBox,   // a drop-down; its value is the text of the chosen entry
    TextInput,  // single-line unless the node's `multiline` state is set
    Label,
    Link,
    Image,
    List,
    ListItem,
    Menu,
    MenuItem,
    TabList,
    Tab,
    Tooltip,
    ScrollArea,
    ProgressIndicator,
    Slider,
    Splitter,
    Separator,
};

enum class CheckState : std::uint8_t { NotCheckable, Unchecked, Checked, Mixed };
enum class Expansion : std::uint8_t { NotExpandable, Collapsed, Expanded };

struct AccessStates {
    bool focusable = false;
    bool focused = false;
    bool selectable = false;
    bool selected = false;
    bool disabled = false;
    bool hidden = false;
    bool read_only = false;
    bool multiline = false;
    bool password = false;
    CheckState checked = CheckState::NotCheckable;
    Expansion expansion = Expansion::NotExpandable;

    friend bool operator==(const AccessStates&, const AccessStates&) = default;
};

enum class AccessAction : std::uint8_t { Focus, Click, SetValue, ScrollIntoView };

// The actions assistive technology may ask of a node.
struct AccessActions {
    bool focus = false;
    bool click = false;
    bool set_value = false;
    bool scroll_into_view = false;

    bool supports(AccessAction action) const {
        switch (action) {
            case AccessAction::Focus:
                return focus;
            case AccessAction::Click:
                return click;
            case AccessAction::SetValue:
                return set_value;
            case AccessAction::ScrollIntoView:
                return scroll_into_view;
        }
        return false;
    }
    bool any() const { return focus || click || set_value || scroll_into_view; }

    friend bool operator==(const AccessActions&, const AccessActions&) = default;
};

// The number behind a slider or a progress indicator.
struct AccessRange {
    double value = 0.0;
    double min = 0.0;
    double max = 1.0;
    double step = 0.0;  // 0: any value between min and max

    friend bool operator==(const AccessRange&, const AccessRange&) = default;
};

// One element as assistive technology sees it. Its children are given by how it was added to
// the tree (see `AccessTree`), in the order they were added.
struct AccessNode {
    AccessId id = 0;
    AccessRole role = AccessRole::Unknown;
    std::string label;              // the name read out
    std::string value;              // a field's text, a drop-down's choice
    std::string description;        // read after the name, as extra detail
    Rect bounds = Rect::nothing();  // in interface points, relative to the window's client area
    AccessStates states;
    std::string element_id;  // the application's name for the element, as "composer-text"
    AccessActions actions;
    std::optional<AccessRange> range;
    std::optional<AccessId> labelled_by;  // a node elsewhere in the tree that names this one

    friend bool operator==(const AccessNode&, const AccessNode&) = default;
};

struct AccessError {
    enum class Kind : std::uint8_t {
        NoFrame,         // building outside begin_frame/end_frame
        DuplicateId,     // a node with this id was already added this frame
        UnknownParent,   // the parent was not added this frame
        RejectedParent,  // the parent was itself refused, so its children are too
        NothingToPop,    // pop without a matching push
        UnknownNode,     // a request for a node the shown tree does not hold
        UnsupportedAction,
        NodeDisabled,
        MissingValue,  // a set-value request without a value
    };
    Kind kind;

    std::string to_string() const;
    friend bool operator==(const AccessError&, const AccessError&) = default;
};

// Something assistive technology asked of a node, carried out by the widget in a later frame.
struct AccessRequest {
    AccessId target = 0;
    AccessAction action = AccessAction::Click;
    std::variant<std::monostate, std::string, double> value;  // for SetValue: text or number

    friend bool operator==(const AccessRequest&, const AccessRequest&) = default;
};

// One frame's finished tree. It never changes once published, so any thread may read it while
// the next frame is being built.
class AccessSnapshot {
  public:
    AccessId root_id() const;
    bool empty() const { return nodes_.empty(); }
    std::size_t size() const { return nodes_.size(); }
    // Every node in the order it was added; the root comes first.
    std::span<const AccessNode> nodes() const { return nodes_; }

    const AccessNode* find(AccessId id) const;
    // The first node added with this element id or label.
    const AccessNode* find_element(std::string_view element_id) const;
    const AccessNode* find_label(std::string_view label) const;

    // The parent of a node; none for the root and for ids not in the tree.
    const AccessNode* parent(AccessId id) const;
    std::span<const AccessId> children(AccessId id) const;
    // The node that has the keyboard focus, if the frame marked one.
    const AccessNode* focused() const;

  private:
    friend class AccessTree;
    static constexpr std::uint32_t npos = UINT32_MAX;
    struct Slot {
        AccessId id = 0;
        std::uint32_t index = npos;
    };

    void reset();
    std::uint32_t index_of(AccessId id) const;
    bool insert_index(AccessId id, std::uint32_t index);  // false when the id is taken
    void finish();

    std::vector<AccessNode> nodes_;
    std::vector<std::uint32_t> parents_;  // by node index; npos for the root
    std::vector<std::uint32_t> child_begin_;
    std::vector<std::uint32_t> child_count_;
    std::vector<AccessId> child_ids_;
    std::vector<Slot> slots_;  // open addressing, a power of two long
    std::vector<std::pair<std::string_view, std::uint32_t>> elements_;  // sorted by element id
    std::uint32_t focused_ = npos;
};

// The tree of the frame being built and the last finished one.
//
// Building (begin_frame to end_frame) belongs to the thread that builds frames. `snapshot`,
// `request` and `take_requests` may be called from any thread.
class AccessTree {
  public:
    AccessTree();
    AccessTree(const AccessTree&) = delete;
    AccessTree& operator=(const AccessTree&) = delete;

    // Starts a new tree whose root is a window node. A frame already open is dropped.
    void begin_frame(AccessId root, std::string_view root_label);
    bool in_frame() const { return building_ != nullptr; }

    // Adds `node` under the innermost pushed node (the root when none) and makes it the parent
    // of what follows until `pop`. A refused node is still pushed, so that its `pop` stays
    // paired, and its children are refused with it.
    std::expected<void, AccessError> push(AccessNode node);
    std::expected<void, AccessError> pop();
    // Adds a leaf under the innermost pushed node.
    std::expected<void, AccessError> add(AccessNode node);
    // Adds under any node already added this frame, whatever is pushed.
    std::expected<void, AccessError> add(AccessId parent, AccessNode node);

    // A node added this frame, to amend after the fact (a label set by the caller of a
    // widget); valid until the next node is added. Null when there is none.
    AccessNode* building(AccessId id);

    // Publishes the tree built since begin_frame; returns what is published now (the previous
    // snapshot when no frame was open).
    std::shared_ptr<const AccessSnapshot> end_frame();

    // The last finished tree; empty before the first.
    std::shared_ptr<const AccessSnapshot> snapshot() const;

    // Queues a request of assistive technology for the next frame. The target must be in the
    // published tree, enabled, and support the action.
    std::expected<void, AccessError> request(AccessRequest request);
    std::vector<AccessRequest> take_requests();

  private:
    std::expected<void, AccessError> add_under(std::uint32_t parent, AccessNode&& node,
                                               std::uint32_t* added);

    // Frame-building state.
    std::shared_ptr<AccessSnapshot> building_;
    std::vector<std::uint32_t> stack_;  // node indices; npos for a refused node
    // A finished tree no reader holds any more, kept to reuse its buffers.
    std::shared_ptr<AccessSnapshot> spare_;

    mutable std::mutex mutex_;
    std::shared_ptr<AccessSnapshot> published_;
    std::vector<AccessRequest> requests_;
};

}  // namespace zorvane_ui
