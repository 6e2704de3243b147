#include "zorvane_ui/accessibility.hpp"

#include <algorithm>
#include <bit>

namespace zorvane_ui {
namespace {

// Ids are usually hashes already, but nothing promises it; mixing keeps sequential ids from
// crowding one end of the table.
std::size_t mix(AccessId id) {
    id ^= id >> 33;
    id *= 0xff51afd7ed558ccdULL;
    id ^= id >> 33;
    return static_cast<std::size_t>(id);
}

constexpr std::size_t min_slots = 64;

}  // namespace

std::string AccessError::to_string() const {
    switch (kind) {
        case Kind::NoFrame:
            return "no accessibility frame is being built";
        case Kind::DuplicateId:
            return "an accessibility node with this id was already added";
        case Kind::UnknownParent:
            return "the parent accessibility node was not added this frame";
        case Kind::RejectedParent:
            return "the parent accessibility node was refused";
        case Kind::NothingToPop:
            return "no accessibility node is pushed";
        case Kind::UnknownNode:
            return "the accessibility tree holds no such node";
        case Kind::UnsupportedAction:
            return "the accessibility node does not support the action";
        case Kind::NodeDisabled:
            return "the accessibility node is disabled";
        case Kind::MissingValue:
            return "the request carries no value";
    }
    return "accessibility error";
}

// --- AccessSnapshot ---

AccessId AccessSnapshot::root_id() const {
    return nodes_.empty() ? 0 : nodes_.front().id;
}

void AccessSnapshot::reset() {
    // clear() keeps every buffer's capacity, so a reused snapshot allocates little.
    nodes_.clear();
    parents_.clear();
    child_begin_.clear();
    child_count_.clear();
    child_ids_.clear();
    elements_.clear();
    if (slots_.empty())
        slots_.resize(min_slots);
    else
        std::fill(slots_.begin(), slots_.end(), Slot{});
    focused_ = npos;
}

std::uint32_t AccessSnapshot::index_of(AccessId id) const {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = mix(id) & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.index == npos) return npos;
        if (slot.id == id) return slot.index;
    }
}

bool AccessSnapshot::insert_index(AccessId id, std::uint32_t index) {
    // Kept at most half full, so probes stay short and an empty slot always ends a search.
    if ((nodes_.size() + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(std::max(min_slots, std::bit_ceil(slots_.size() * 2)));
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.index == npos) continue;
            std::size_t at = mix(slot.id) & mask;
            while (slots_[at].index != npos) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = mix(id) & mask;
    for (; slots_[at].index != npos; at = (at + 1) & mask)
        if (slots_[at].id == id) return false;
    slots_[at] = Slot{id, index};
    return true;
}

void AccessSnapshot::finish() {
    // Children lists from the parent links, by counting: each parent's children keep the
    // order in which they were added, however the adds interleaved.
    const auto count = static_cast<std::uint32_t>(nodes_.size());
    child_count_.assign(count, 0);
    child_begin_.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i)
        if (parents_[i] != npos) ++child_count_[parents_[i]];
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        child_begin_[i] = next;
        next += child_count_[i];
    }
    child_ids_.resize(next);
    std::vector<std::uint32_t>& filled = child_count_;  // refilled while placing
    std::fill(filled.begin(), filled.end(), 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t parent = parents_[i];
        if (parent == npos) continue;
        child_ids_[child_begin_[parent] + filled[parent]++] = nodes_[i].id;
    }

    // Views into the node strings: only now, when the nodes no longer move.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!nodes_[i].element_id.empty()) elements_.emplace_back(nodes_[i].element_id, i);
        if (focused_ == npos && nodes_[i].states.focused) focused_ = i;
    }
    std::stable_sort(elements_.begin(), elements_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

const AccessNode* AccessSnapshot::find(AccessId id) const {
    const std::uint32_t index = index_of(id);
    return index == npos ? nullptr : &nodes_[index];
}

const AccessNode* AccessSnapshot::find_element(std::string_view element_id) const {
    const auto found = std::lower_bound(
        elements_.begin(), elements_.end(), element_id,
        [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
    if (found == elements_.end() || found->first != element_id) return nullptr;
    return &nodes_[found->second];
}

const AccessNode* AccessSnapshot::find_label(std::string_view label) const {
    const auto found = std::find_if(nodes_.begin(), nodes_.end(),
                                    [&](const AccessNode& node) { return node.label == label; });
    return found == nodes_.end() ? nullptr : &*found;
}

const AccessNode* AccessSnapshot::parent(AccessId id) const {
    const std::uint32_t index = index_of(id);
    if (index == npos || parents_[index] == npos) return nullptr;
    return &nodes_[parents_[index]];
}

std::span<const AccessId> AccessSnapshot::children(AccessId id) const {
    const std::uint32_t index = index_of(id);
    if (index == npos) return {};
    return std::span<const AccessId>(child_ids_).subspan(child_begin_[index], child_count_[index]);
}

const AccessNode* AccessSnapshot::focused() const {
    return focused_ == npos ? nullptr : &nodes_[focused_];
}

// --- AccessTree ---

AccessTree::AccessTree() : published_(std::make_shared<AccessSnapshot>()) {}

void AccessTree::begin_frame(AccessId root, std::string_view root_label) {
    if (!building_) {
        if (spare_ && spare_.use_count() == 1)
            building_ = std::move(spare_);
        else
            building_ = std::make_shared<AccessSnapshot>();
        spare_.reset();
    }
    building_->reset();
    stack_.clear();

    AccessNode node;
    node.id = root;
    node.role = AccessRole::Window;
    node.label = root_label;
    building_->insert_index(root, 0);
    building_->nodes_.push_back(std::move(node));
    building_->parents_.push_back(AccessSnapshot::npos);
}

std::expected<void, AccessError> AccessTree::add_under(std::uint32_t parent, AccessNode&& node,
                                                       std::uint32_t* added) {
    if (parent == AccessSnapshot::npos)
        return std::unexpected(AccessError{AccessError::Kind::RejectedParent});
    const auto index = static_cast<std::uint32_t>(building_->nodes_.size());
    if (!building_->insert_index(node.id, index))
        return std::unexpected(AccessError{AccessError::Kind::DuplicateId});
    building_->nodes_.push_back(std::move(node));
    building_->parents_.push_back(parent);
    if (added) *added = index;
    return {};
}

std::expected<void, AccessError> AccessTree::push(AccessNode node) {
    if (!building_) return std::unexpected(AccessError{AccessError::Kind::NoFrame});
    const std::uint32_t parent = stack_.empty() ? 0 : stack_.back();
    std::uint32_t added = AccessSnapshot::npos;
    auto result = add_under(parent, std::move(node), &added);
    stack_.push_back(added);
    return result;
}

std::expected<void, AccessError> AccessTree::pop() {
    if (!building_) return std::unexpected(AccessError{AccessError::Kind::NoFrame});
    if (stack_.empty()) return std::unexpected(AccessError{AccessError::Kind::NothingToPop});
    stack_.pop_back();
    return {};
}

std::expected<void, AccessError> AccessTree::add(AccessNode node) {
    if (!building_) return std::unexpected(AccessError{AccessError::Kind::NoFrame});
    return add_under(stack_.empty() ? 0 : stack_.back(), std::move(node), nullptr);
}

std::expected<void, AccessError> AccessTree::add(AccessId parent, AccessNode node) {
    if (!building_) return std::unexpected(AccessError{AccessError::Kind::NoFrame});
    const std::uint32_t index = building_->index_of(parent);
    if (index == AccessSnapshot::npos)
        return std::unexpected(AccessError{AccessError::Kind::UnknownParent});
    return add_under(index, std::move(node), nullptr);
}

AccessNode* AccessTree::building(AccessId id) {
    if (!building_) return nullptr;
    const std::uint32_t index = building_->index_of(id);
    return index == AccessSnapshot::npos ? nullptr : &building_->nodes_[index];
}

std::shared_ptr<const AccessSnapshot> AccessTree::end_frame() {
    if (!building_) return snapshot();
    building_->finish();
    stack_.clear();
    std::shared_ptr<AccessSnapshot> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(published_, std::move(building_));
        building_.reset();
    }
    spare_ = std::move(previous);
    return snapshot();
}

std::shared_ptr<const AccessSnapshot> AccessTree::snapshot() const {
    std::lock_guard lock(mutex_);
    return published_;
}

std::expected<void, AccessError> AccessTree::request(AccessRequest request) {
    std::lock_guard lock(mutex_);
    const AccessNode* node = published_->find(request.target);
    if (!node) return std::unexpected(AccessError{AccessError::Kind::UnknownNode});
    if (!node->actions.supports(request.action))
        return std::unexpected(AccessError{AccessError::Kind::UnsupportedAction});
    if (node->states.disabled) return std::unexpected(AccessError{AccessError::Kind::NodeDisabled});
    if (request.action == AccessAction::SetValue &&
        std::holds_alternative<std::monostate>(request.value))
        return std::unexpected(AccessError{AccessError::Kind::MissingValue});
    requests_.push_back(std::move(request));
    return {};
}

std::vector<AccessRequest> AccessTree::take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
}

}  // namespace zorvane_ui
