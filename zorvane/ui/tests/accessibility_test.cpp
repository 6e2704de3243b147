#include "zorvane_ui/accessibility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEvent>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QWindow>

#include "qt/accessibility_bridge.hpp"

namespace zorvane_ui {
namespace {

AccessNode make_node(AccessId id, AccessRole role, std::string label) {
    AccessNode node;
    node.id = id;
    node.role = role;
    node.label = std::move(label);
    return node;
}

std::vector<AccessId> ids(std::span<const AccessId> span) {
    return {span.begin(), span.end()};
}

constexpr AccessId root_id = 1;

// --- the tree ---

TEST(AccessTree, ChildrenKeepTheirOrderWhateverWayTheyWereAdded) {
    AccessTree tree;
    tree.begin_frame(root_id, "Mivo");
    ASSERT_TRUE(tree.push(make_node(10, AccessRole::Pane, "Chats")));
    ASSERT_TRUE(tree.add(make_node(11, AccessRole::Button, "New chat")));
    ASSERT_TRUE(tree.push(make_node(12, AccessRole::List, "Chat list")));
    ASSERT_TRUE(tree.add(make_node(13, AccessRole::ListItem, "Alice")));
    ASSERT_TRUE(tree.pop());
    ASSERT_TRUE(tree.pop());
    ASSERT_TRUE(tree.add(make_node(20, AccessRole::Pane, "Conversation")));
    // A late addition to an earlier parent, as a popup anchored to a row would make.
    ASSERT_TRUE(tree.add(10, make_node(14, AccessRole::Menu, "Chat menu")));
    ASSERT_TRUE(tree.add(12, make_node(15, AccessRole::ListItem, "Bob")));
    const auto snapshot = tree.end_frame();

    ASSERT_EQ(snapshot->size(), 8u);
    EXPECT_EQ(snapshot->root_id(), root_id);
    EXPECT_EQ(snapshot->find(root_id)->role, AccessRole::Window);
    EXPECT_EQ(snapshot->find(root_id)->label, "Mivo");
    EXPECT_EQ(ids(snapshot->children(root_id)), (std::vector<AccessId>{10, 20}));
    EXPECT_EQ(ids(snapshot->children(10)), (std::vector<AccessId>{11, 12, 14}));
    EXPECT_EQ(ids(snapshot->children(12)), (std::vector<AccessId>{13, 15}));
    EXPECT_TRUE(snapshot->children(13).empty());
    EXPECT_TRUE(snapshot->children(99).empty());
    EXPECT_EQ(snapshot->parent(15)->id, 12u);
    EXPECT_EQ(snapshot->parent(root_id), nullptr);
    EXPECT_EQ(snapshot->parent(99), nullptr);
}

TEST(AccessTree, FindsNodesByIdElementIdAndLabel) {
    AccessTree tree;
    tree.begin_frame(root_id, "Mivo");
    auto composer = make_node(30, AccessRole::TextInput, "Type a message");
    composer.element_id = "composer-text";
    auto search = make_node(31, AccessRole::TextInput, "Search");
    search.element_id = "chat-search";
    auto settings_search = make_node(32, AccessRole::TextInput, "Search");
    settings_search.element_id = "settings-search";
    ASSERT_TRUE(tree.add(composer));
    ASSERT_TRUE(tree.add(search));
    ASSERT_TRUE(tree.add(settings_search));
    // Enough nodes that the id table has to grow several times.
    for (AccessId id = 1000; id < 6000; ++id)
        ASSERT_TRUE(tree.add(make_node(id, AccessRole::Label, "row " + std::to_string(id))));
    const auto snapshot = tree.end_frame();

    struct Case {
        const char* what;
        const AccessNode* found;
        AccessId expected;  // 0: nothing found
    };
    const Case cases[] = {
        {"id", snapshot->find(31), 31},
        {"late id", snapshot->find(5999), 5999},
        {"unknown id", snapshot->find(6000), 0},
        {"element id", snapshot->find_element("composer-text"), 30},
        {"other element id", snapshot->find_element("settings-search"), 32},
        {"unknown element id", snapshot->find_element("emoji-search"), 0},
        {"label", snapshot->find_label("row 4321"), 4321},
        {"label shared by two nodes: the first added", snapshot->find_label("Search"), 31},
        {"unknown label", snapshot->find_label("Send"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected == 0) {
            EXPECT_EQ(c.found, nullptr);
        } else {
            ASSERT_NE(c.found, nullptr);
            EXPECT_EQ(c.found->id, c.expected);
        }
    }
}

TEST(AccessTree, RefusesWhatCannotBeAdded) {
    struct Case {
        const char* what;
        std::function<std::expected<void, AccessError>(AccessTree&)> step;
        AccessError::Kind error;
    };
    const Case cases[] = {
        {"an id already added",
         [](AccessTree& t) { return t.add(make_node(10, AccessRole::Button, "Again")); },
         AccessError::Kind::DuplicateId},
        {"the root's id",
         [](AccessTree& t) { return t.push(make_node(root_id, AccessRole::Pane, "")); },
         AccessError::Kind::DuplicateId},
        {"a parent not added this frame",
         [](AccessTree& t) { return t.add(77, make_node(11, AccessRole::Button, "")); },
         AccessError::Kind::UnknownParent},
        {"a pop without a push", [](AccessTree& t) { return t.pop(); },
         AccessError::Kind::NothingToPop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AccessTree tree;
        tree.begin_frame(root_id, "Mivo");
        ASSERT_TRUE(tree.add(make_node(10, AccessRole::Button, "Send")));
        const auto result = c.step(tree);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.error);
        const auto snapshot = tree.end_frame();
        EXPECT_EQ(snapshot->size(), 2u);  // nothing of the refused step
        EXPECT_EQ(snapshot->find(10)->label, "Send");
    }

    AccessTree idle;
    EXPECT_EQ(idle.add(make_node(10, AccessRole::Button, "")).error().kind,
              AccessError::Kind::NoFrame);
    EXPECT_EQ(idle.pop().error().kind, AccessError::Kind::NoFrame);
}

TEST(AccessTree, ARefusedGroupTakesItsChildrenAndKeepsPushAndPopPaired) {
    AccessTree tree;
    tree.begin_frame(root_id, "Mivo");
    ASSERT_TRUE(tree.add(make_node(10, AccessRole::Pane, "Chats")));
    EXPECT_EQ(tree.push(make_node(10, AccessRole::Group, "Clash")).error().kind,
              AccessError::Kind::DuplicateId);
    EXPECT_EQ(tree.add(make_node(11, AccessRole::Button, "Inside")).error().kind,
              AccessError::Kind::RejectedParent);
    ASSERT_TRUE(tree.pop());
    ASSERT_TRUE(tree.add(make_node(12, AccessRole::Button, "After")));
    const auto snapshot = tree.end_frame();

    EXPECT_EQ(snapshot->find(11), nullptr);
    EXPECT_EQ(ids(snapshot->children(root_id)), (std::vector<AccessId>{10, 12}));
}

TEST(AccessTree, NodesOfTheFrameCanBeAmendedUntilItEnds) {
    AccessTree tree;
    tree.begin_frame(root_id, "Mivo");
    ASSERT_TRUE(tree.add(make_node(40, AccessRole::Unknown, "")));
    ASSERT_NE(tree.building(40), nullptr);
    tree.building(40)->role = AccessRole::Splitter;
    tree.building(40)->label = "Resize the chat list";
    tree.building(40)->element_id = "chat-list-handle";
    EXPECT_EQ(tree.building(41), nullptr);
    const auto snapshot = tree.end_frame();

    EXPECT_EQ(tree.building(40), nullptr);  // no frame open
    const AccessNode* handle = snapshot->find_element("chat-list-handle");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->role, AccessRole::Splitter);
    EXPECT_EQ(handle->label, "Resize the chat list");
}

TEST(AccessTree, FinishedTreesStayReadableWhileLaterFramesAreBuilt) {
    AccessTree tree;
    EXPECT_TRUE(tree.snapshot()->empty());

    const auto build = [&](const std::string& label, bool finish) {
        tree.begin_frame(root_id, "Mivo");
        auto button = make_node(10, AccessRole::Button, label);
        button.element_id = "send-" + label;
        button.states.focused = true;
        ASSERT_TRUE(tree.add(button));
        if (finish) tree.end_frame();
    };
    build("Send", true);
    const auto held = tree.snapshot();

    build("Stop", false);  // half built: readers still see the last finished tree
    EXPECT_EQ(tree.snapshot(), held);
    EXPECT_EQ(tree.snapshot()->find(10)->label, "Send");
    tree.end_frame();
    EXPECT_EQ(tree.snapshot()->find(10)->label, "Stop");

    // Later frames reuse the buffers of trees nobody holds; the held one must not be among them.
    build("Record", true);
    build("Pause", true);
    build("Resume", true);
    ASSERT_EQ(held->size(), 2u);
    EXPECT_EQ(held->find(10)->label, "Send");
    EXPECT_EQ(held->find_element("send-Send")->id, 10u);
    EXPECT_EQ(held->focused()->id, 10u);
    EXPECT_EQ(tree.snapshot()->find(10)->label, "Resume");
    EXPECT_EQ(tree.snapshot()->find_element("send-Send"), nullptr);
}

TEST(AccessTree, RequestsOfAssistiveTechnologyWaitForTheNextFrame) {
    AccessTree tree;
    tree.begin_frame(root_id, "Mivo");
    auto send = make_node(10, AccessRole::Button, "Send");
    send.actions = {.focus = true, .click = true};
    auto composer = make_node(11, AccessRole::TextInput, "Type a message");
    composer.actions = {.focus = true, .set_value = true};
    auto archived = make_node(12, AccessRole::CheckBox, "Keep chats archived");
    archived.actions.click = true;
    archived.states.disabled = true;
    ASSERT_TRUE(tree.add(send));
    ASSERT_TRUE(tree.add(composer));
    ASSERT_TRUE(tree.add(archived));
    tree.end_frame();

    struct Case {
        const char* what;
        AccessRequest request;
        std::optional<AccessError::Kind> error;
    };
    const Case cases[] = {
        {"click a button", {10, AccessAction::Click, {}}, std::nullopt},
        {"type into a field", {11, AccessAction::SetValue, std::string("hello")}, std::nullopt},
        {"focus a field", {11, AccessAction::Focus, {}}, std::nullopt},
        {"a node not in the tree", {99, AccessAction::Click, {}}, AccessError::Kind::UnknownNode},
        {"an action the node lacks",
         {10, AccessAction::SetValue, std::string("x")},
         AccessError::Kind::UnsupportedAction},
        {"a disabled node", {12, AccessAction::Click, {}}, AccessError::Kind::NodeDisabled},
        {"a value without a value",
         {11, AccessAction::SetValue, {}},
         AccessError::Kind::MissingValue},
    };
    std::vector<AccessRequest> accepted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = tree.request(c.request);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.error);
        } else {
            EXPECT_TRUE(result);
            accepted.push_back(c.request);
        }
    }

    // A frame being built does not change what requests are checked against.
    tree.begin_frame(root_id, "Mivo");
    EXPECT_TRUE(tree.request({10, AccessAction::Focus, {}}));
    accepted.push_back({10, AccessAction::Focus, {}});

    EXPECT_EQ(tree.take_requests(), accepted);
    EXPECT_TRUE(tree.take_requests().empty());
}

// --- the Qt bridge ---

struct Seen {
    QAccessible::Event type;
    QString name;
    friend bool operator==(const Seen&, const Seen&) = default;
};

class AccessibilityBridgeTest : public ::testing::Test {
  protected:
    static constexpr AccessId pane = 10, new_chat = 11, muted = 12, composer = 13, seek = 14,
                              caption = 15;

    void SetUp() override {
        window_.setGeometry(100, 50, 400, 300);
        window_.show();
        bridge_.emplace(&window_, tree_, [this] { ++wakes_; });
        publish(frame(), 2.0f);
    }
    void TearDown() override { bridge_.reset(); }

    // The tree of a small window, each node with its parent; `change` adjusts it before it is
    // added.
    using Nodes = std::vector<std::pair<AccessId, AccessNode>>;
    void build(const std::function<void(Nodes&)>& change = {}) {
        Nodes nodes;
        auto chats = make_node(pane, AccessRole::Pane, "Chats");
        chats.bounds = {{0, 0}, {200, 150}};
        nodes.emplace_back(root_id, chats);

        auto button = make_node(new_chat, AccessRole::Button, "New chat");
        button.bounds = {{10, 20}, {60, 40}};
        button.states.focusable = true;
        button.actions = {.focus = true, .click = true};
        nodes.emplace_back(pane, button);

        auto check = make_node(muted, AccessRole::CheckBox, "Muted");
        check.bounds = {{10, 50}, {110, 70}};
        check.states.checked = CheckState::Mixed;
        check.states.disabled = true;
        check.actions.click = true;
        nodes.emplace_back(pane, check);

        auto label = make_node(caption, AccessRole::Label, "Message");
        label.bounds = {{0, 150}, {50, 160}};
        nodes.emplace_back(root_id, label);

        auto field = make_node(composer, AccessRole::TextInput, "Type a message");
        field.element_id = "composer-text";
        field.value = "hello";
        field.description = "Enter sends";
        field.bounds = {{0, 160}, {200, 200}};
        field.states = {.focusable = true, .focused = true, .multiline = true};
        field.actions = {.focus = true, .set_value = true};
        field.labelled_by = caption;
        nodes.emplace_back(root_id, field);

        auto slider = make_node(seek, AccessRole::Slider, "Playback position");
        slider.bounds = {{0, 200}, {200, 210}};
        slider.range = AccessRange{.value = 0.25, .min = 0, .max = 1, .step = 0};
        slider.actions.set_value = true;
        nodes.emplace_back(root_id, slider);

        if (change) change(nodes);
        tree_.begin_frame(root_id, "Mivo");
        for (const auto& [parent, node] : nodes) ASSERT_TRUE(tree_.add(parent, node));
    }
    std::shared_ptr<const AccessSnapshot> frame(const std::function<void(Nodes&)>& change = {}) {
        build(change);
        return tree_.end_frame();
    }
    void publish(std::shared_ptr<const AccessSnapshot> snapshot, float zoom = 2.0f) {
        bridge_->publish(std::move(snapshot), zoom);
    }

    QAccessibleInterface* root() { return QAccessible::queryAccessibleInterface(&window_); }
    // The interface named `name` below `from`, depth first.
    static QAccessibleInterface* named(QAccessibleInterface* from, const QString& name) {
        if (!from) return nullptr;
        if (from->text(QAccessible::Name) == name) return from;
        for (int i = 0; i < from->childCount(); ++i)
            if (auto* found = named(from->child(i), name)) return found;
        return nullptr;
    }

    QWindow window_;
    AccessTree tree_;
    std::optional<qt::AccessibilityBridge> bridge_;
    int wakes_ = 0;
};

TEST_F(AccessibilityBridgeTest, TheWindowsInterfaceShowsTheTree) {
    QAccessibleInterface* window = root();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Mivo");
    EXPECT_EQ(window->rect(), QRect(100, 50, 400, 300));
    ASSERT_EQ(window->childCount(), 4);  // the pane, then the three added at the top

    QAccessibleInterface* chats = window->child(0);
    ASSERT_NE(chats, nullptr);
    EXPECT_EQ(chats->text(QAccessible::Name), "Chats");
    EXPECT_EQ(chats->childCount(), 2);
    EXPECT_EQ(chats->parent(), window);
    EXPECT_EQ(window->indexOfChild(chats), 0);
    EXPECT_EQ(chats->indexOfChild(chats->child(1)), 1);
    EXPECT_EQ(window->child(1)->text(QAccessible::Name), "Message");
    EXPECT_EQ(window->child(4), nullptr);
    EXPECT_EQ(window->indexOfChild(chats->child(0)), -1);  // a grandchild
}

TEST_F(AccessibilityBridgeTest, NodesCarryRolesTextsStatesAndScreenRectangles) {
    struct Case {
        QString name;
        QAccessible::Role role;
        QString value;
        QString description;
        QRect rect;  // the window at (100, 50), two logical pixels per point
        std::function<bool(const QAccessible::State&)> state;
    };
    const Case cases[] = {
        {"New chat", QAccessible::Button, "", "", QRect(120, 90, 100, 40),
         [](const QAccessible::State& s) { return s.focusable && !s.focused && !s.disabled; }},
        {"Muted", QAccessible::CheckBox, "", "", QRect(120, 150, 200, 40),
         [](const QAccessible::State& s) {
             return s.checkable && s.checkStateMixed && !s.checked && s.disabled;
         }},
        {"Type a message", QAccessible::EditableText, "hello", "Enter sends",
         QRect(100, 370, 400, 80),
         [](const QAccessible::State& s) {
             return s.focused && s.focusable && s.multiLine && s.editable && !s.readOnly;
         }},
        {"Playback position", QAccessible::Slider, "0.25", "", QRect(100, 450, 400, 20),
         [](const QAccessible::State& s) { return !s.focusable && !s.checkable; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QAccessibleInterface* node = named(root(), c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->isValid());
        EXPECT_EQ(node->role(), c.role);
        EXPECT_EQ(node->text(QAccessible::Value), c.value);
        EXPECT_EQ(node->text(QAccessible::Description), c.description);
        EXPECT_EQ(node->rect(), c.rect);
        EXPECT_TRUE(c.state(node->state()));
        EXPECT_EQ(node->window(), &window_);
    }

    QAccessibleInterface* slider = named(root(), "Playback position");
    ASSERT_NE(slider->valueInterface(), nullptr);
    EXPECT_EQ(slider->valueInterface()->currentValue().toDouble(), 0.25);
    EXPECT_EQ(slider->valueInterface()->maximumValue().toDouble(), 1.0);
    EXPECT_EQ(named(root(), "New chat")->valueInterface(), nullptr);

    const auto labels = named(root(), "Type a message")->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->text(QAccessible::Name), "Message");

    // Points on the screen lead to the element drawn there, and the window knows its focus.
    EXPECT_EQ(root()->childAt(130, 100), named(root(), "Chats"));
    EXPECT_EQ(named(root(), "Chats")->childAt(130, 100), named(root(), "New chat"));
    EXPECT_EQ(root()->childAt(99, 49), nullptr);
    EXPECT_EQ(root()->focusChild(), named(root(), "Type a message"));
}

TEST_F(AccessibilityBridgeTest, ActionsOfAssistiveTechnologyBecomeRequests) {
    QAccessibleInterface* button = named(root(), "New chat");
    QAccessibleInterface* check = named(root(), "Muted");
    QAccessibleInterface* field = named(root(), "Type a message");
    QAccessibleInterface* slider = named(root(), "Playback position");
    ASSERT_NE(button->actionInterface(), nullptr);
    EXPECT_EQ(button->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(),
                           QAccessibleActionInterface::setFocusAction()}));
    EXPECT_TRUE(check->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));

    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    field->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    field->setText(QAccessible::Value, "hello there");
    slider->valueInterface()->setCurrentValue(0.5);
    check->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());  // disabled
    button->actionInterface()->doAction("NoSuchAction");

    const std::vector<AccessRequest> expected = {
        {new_chat, AccessAction::Click, {}},
        {composer, AccessAction::Focus, {}},
        {composer, AccessAction::SetValue, std::string("hello there")},
        {seek, AccessAction::SetValue, 0.5},
    };
    EXPECT_EQ(tree_.take_requests(), expected);
    EXPECT_EQ(wakes_, 4);  // one frame asked for per queued request

    // Assistive technology coming up asks for a frame too, so that a tree gets built.
    const bool was_active = QAccessible::isActive();
    QAccessible::setActive(true);
    QAccessible::setActive(was_active);
    EXPECT_GE(wakes_, 5);
}

TEST_F(AccessibilityBridgeTest, PublishingAFrameTellsWhatChanged) {
    std::vector<Seen> seen;
    bridge_->set_event_sink([&](QAccessibleEvent& event) {
        auto* iface = event.accessibleInterface();
        seen.push_back({event.type(), iface ? iface->text(QAccessible::Name) : QString()});
    });
    // Interfaces assistive technology has looked at; only they hear of changes.
    ASSERT_NE(named(root(), "New chat"), nullptr);
    ASSERT_NE(named(root(), "Muted"), nullptr);

    publish(frame([](Nodes& nodes) {
        nodes[1].second.label = "Start a chat";  // renamed
        nodes[1].second.states.focused = true;   // the focus moves here
        nodes[4].second.states.focused = false;
        nodes[2].second.bounds = nodes[2].second.bounds.translate({0, 30});  // moved
        nodes[2].second.states.checked = CheckState::Checked;
        // A new child of the pane, between the two it had.
        nodes.insert(nodes.begin() + 2, {pane, make_node(16, AccessRole::Button, "Archived")});
    }));
    const std::vector<Seen> expected = {
        {QAccessible::ObjectReorder, "Chats"},       {QAccessible::NameChanged, "Start a chat"},
        {QAccessible::StateChanged, "Start a chat"}, {QAccessible::ObjectCreated, "Archived"},
        {QAccessible::StateChanged, "Muted"},        {QAccessible::LocationChanged, "Muted"},
        {QAccessible::Focus, "Start a chat"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(named(root(), "Chats")->childCount(), 3);

    // A frame without the pane: its interfaces go, the window shows the rest.
    seen.clear();
    publish(frame([](Nodes& nodes) { nodes.erase(nodes.begin(), nodes.begin() + 3); }));
    EXPECT_EQ(root()->childCount(), 3);
    EXPECT_EQ(named(root(), "Chats"), nullptr);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const Seen& s) { return s.type == QAccessible::ObjectDestroyed; }),
              4);  // the pane, its two old children and the one added

    // The same tree at another zoom moves every element.
    seen.clear();
    QAccessibleInterface* slider = named(root(), "Playback position");
    publish(tree_.snapshot(), 1.0f);
    EXPECT_EQ(slider->rect(), QRect(100, 250, 200, 10));
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        Seen{QAccessible::LocationChanged, "Playback position"}),
              seen.end());
}

TEST_F(AccessibilityBridgeTest, ABridgeAndItsWindowMayEndInEitherOrder) {
    QWindow plain;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plain), nullptr);

    // Qt keeps a window's interface for the window's life; without a bridge it is empty.
    QAccessibleInterface* window = root();
    ASSERT_EQ(window->childCount(), 4);
    bridge_.reset();
    EXPECT_EQ(root(), window);
    EXPECT_EQ(window->childCount(), 0);
    EXPECT_EQ(window->text(QAccessible::Name), window_.title());

    auto doomed = std::make_unique<QWindow>();
    qt::AccessibilityBridge bridge(doomed.get(), tree_);
    bridge.publish(tree_.snapshot(), 1.0f);
    QAccessibleInterface* chats = QAccessible::queryAccessibleInterface(doomed.get())->child(0);
    ASSERT_NE(chats, nullptr);
    doomed.reset();
    EXPECT_EQ(chats->window(), nullptr);
    EXPECT_EQ(chats->parent(), nullptr);
    EXPECT_EQ(chats->text(QAccessible::Name), "Chats");
}

}  // namespace
}  // namespace zorvane_ui
