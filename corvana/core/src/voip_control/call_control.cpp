#include "corvana_core/voip_control/call_control.hpp"

#include <openssl/crypto.h>

namespace corvana_core::voip_control {

namespace {

constexpr std::uint64_t budget_bytes = 1024 * 1024;
constexpr std::uint64_t unattached_strict_limit = 16345;
constexpr std::size_t unbounded_update_slots = 64;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The queue capacity the budget divides by: a session queue that is single-slot or unbounded
// counts as one slot; an unbounded update channel as 64.
template <class T>
std::size_t budget_slots(const CallQueue<T>& queue, std::size_t unbounded) {
    switch (queue.kind()) {
        case CallQueue<T>::Kind::SingleSlot: return 1;
        case CallQueue<T>::Kind::Bounded: return queue.capacity() == 0 ? 1 : queue.capacity();
        case CallQueue<T>::Kind::Unbounded: break;
    }
    return unbounded;
}

void wipe_key(Bytes& key) { voip::wipe_bytes(key); }

void raise_peak(SessionCompanion& companion, std::uint64_t size) {
    std::uint64_t seen = companion.peak_command_size.load(std::memory_order_relaxed);
    while (seen < size && !companion.peak_command_size.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

std::unique_ptr<CallRecord> boxed(const CallRecord& record) { return std::make_unique<CallRecord>(record); }

std::optional<OrientationUpdate> orientation_update(const ControlInput& input) {
    switch (input.tag) {
        case 0:
        case 13: return OrientationUpdate{static_cast<std::uint8_t>(input.flag ? 3 : 2), {}};
        case 1: return OrientationUpdate{static_cast<std::uint8_t>(input.flag ? 6 : 4), {}};
        case 2: return OrientationUpdate{5, {}};
        case 3: return OrientationUpdate{7, {}};
        case 4: return OrientationUpdate{8, input.byte};
        case 5:
            if (input.address) return OrientationUpdate{10, std::pair(*input.address, input.byte)};
            return OrientationUpdate{9, input.byte};
        case 6: return OrientationUpdate{0, input.u64};
        case 7: return OrientationUpdate{1, input.u32};
        default: return std::nullopt;
    }
}

bool is_group_command(std::uint8_t tag) { return tag >= 9 && tag <= 12; }

}  // namespace

std::uint64_t SessionCommand::estimated_size() const {
    return std::visit(
        [](const auto& f) -> std::uint64_t {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, Record>) {
                return saturating_add(voip::record_weight(*f.record), sizeof(CallRecord));
            } else if constexpr (std::is_same_v<F, KeyWithRecord>) {
                return saturating_add(saturating_add(f.key.capacity(), voip::record_weight(*f.record)),
                                      sizeof(CallRecord));
            } else {
                return f.declared_size;
            }
        },
        form);
}

const CallRecord* SessionCommand::record() const {
    if (const auto* f = std::get_if<Record>(&form)) return f->record.get();
    if (const auto* f = std::get_if<KeyWithRecord>(&form)) return f->record.get();
    return nullptr;
}

std::optional<std::uint32_t> SessionCommand::generation() const {
    if (const auto* f = std::get_if<KeyWithRecord>(&form)) return f->generation;
    if (const auto* f = std::get_if<Key>(&form)) return f->generation;
    return std::nullopt;
}

std::optional<SessionCommand> to_session_command(const ControlInput& input) {
    switch (input.tag) {
        case 9:
            if (!input.record) return std::nullopt;
            return SessionCommand{SessionCommand::Record{boxed(*input.record)}};
        case 10:
            if (!input.record) return std::nullopt;
            return SessionCommand{SessionCommand::KeyWithRecord{input.bytes, input.u32, boxed(*input.record)}};
        case 11: return SessionCommand{SessionCommand::Key{input.bytes.size(), input.bytes, input.u32}};
        case 12: return SessionCommand{SessionCommand::Payload{input.bytes.size(), input.bytes}};
        default: return std::nullopt;
    }
}

bool admits(std::uint64_t estimated, std::uint64_t allowance, std::size_t n) {
    return saturating_add(estimated, allowance) <= budget_bytes / (n == 0 ? 1 : n);
}

bool enqueue_session_command(CallQueue<SessionCommand>& queue, SessionCompanion& companion, SessionCommand command) {
    const std::uint64_t size = command.estimated_size();
    if (!admits(size, command_slot_allowance, budget_slots(queue, 1))) return false;
    raise_peak(companion, size);
    const bool has_call_key = command.record() != nullptr;
    const std::uint32_t call_key = has_call_key ? command.record()->call_key : 0;
    const std::optional<std::uint32_t> generation = command.generation();

    auto pushed = queue.push_displacing(std::move(command));
    if (!pushed.queued) return false;
    // Each queued command is looked at once at most, so a queue full of keys cannot spin.
    std::size_t rounds = queue.kind() == CallQueue<SessionCommand>::Kind::Unbounded ? 0 : queue.capacity() + 1;
    std::optional<SessionCommand> displaced = std::move(pushed.displaced);
    while (displaced && rounds-- > 0) {
        const CallRecord* record = displaced->record();
        if (record && has_call_key && record->call_key == call_key) {
            queue.push_displacing(std::move(*displaced));  // once; what it displaces is dropped
            break;
        }
        const auto displaced_generation = displaced->generation();
        if (displaced_generation && (!generation || *generation < *displaced_generation)) {
            displaced = std::move(queue.push_displacing(std::move(*displaced)).displaced);
            continue;
        }
        break;
    }
    if (companion.wake) companion.wake();
    return true;
}

CallControl::CallControl(std::shared_ptr<voip::LockedStatus> state,
                         std::shared_ptr<CallQueue<RegistryUpdate>> updates,
                         std::shared_ptr<CallQueue<CallEvent>> events)
    : event_sender_(events), state_(std::move(state)), updates_(std::move(updates)), event_receiver_(std::move(events)) {}

CallControl::~CallControl() {
    std::lock_guard lock(control_mutex_);
    if (pending_key_) wipe_key(pending_key_->key);
}

void CallControl::attach_session(SessionAttachment session) {
    std::lock_guard lock(control_mutex_);
    session_ = std::move(session);
}

void CallControl::attach_orientation(OrientationAttachment orientation) {
    std::lock_guard lock(control_mutex_);
    orientation_ = std::move(orientation);
}

void CallControl::set_runner(Runner runner) {
    std::lock_guard lock(control_mutex_);
    runner_ = std::move(runner);
}

bool CallControl::apply_local(const ControlInput& input) {
    if (input.tag == 8) {
        if (event_sender_->try_push(CallEvent{input.bytes})) return false;  // full or closed
        return true;
    }
    auto update = orientation_update(input);
    if (!update) return false;
    std::lock_guard lock(control_mutex_);
    if (!orientation_ || !orientation_->updates) return false;
    return !orientation_->updates->try_push(std::move(*update)).has_value();
}

bool CallControl::submit_direct(ControlInput input) {
    if (!is_group_command(input.tag)) return apply_local(input);
    auto command = to_session_command(input);
    if (!command) return false;
    std::lock_guard lock(control_mutex_);
    if (!session_) return false;
    const std::uint64_t size = command->estimated_size();
    if (!admits(size, command_slot_allowance, budget_slots(*session_->queue, 1))) return false;
    if (session_->queue->try_push(std::move(*command))) return false;  // given back: dropped
    raise_peak(*session_->companion, size);
    if (session_->companion->wake) session_->companion->wake();
    return true;
}

bool CallControl::submit(ControlInput input) {
    if (!is_group_command(input.tag)) return submit_direct(std::move(input));
    auto command = to_session_command(input);
    if (!command) return false;
    std::lock_guard lock(control_mutex_);
    if (!session_) return false;
    return enqueue_session_command(*session_->queue, *session_->companion, std::move(*command));
}

bool CallControl::submit_record(CallRecord record) {
    std::lock_guard lock(control_mutex_);
    if (!session_) return true;  // nothing to hand it to: dropped
    return enqueue_session_command(*session_->queue, *session_->companion,
                                   SessionCommand{SessionCommand::Record{std::make_unique<CallRecord>(std::move(record))}});
}

bool CallControl::install_key(std::uint32_t generation, Bytes key, std::optional<CallRecord> record) {
    std::lock_guard lock(control_mutex_);
    if (session_) {
        SessionCommand command;
        if (record) {
            command.form = SessionCommand::KeyWithRecord{std::move(key), generation,
                                                         std::make_unique<CallRecord>(std::move(*record))};
        } else {
            const std::uint64_t size = key.size();
            command.form = SessionCommand::Key{size, std::move(key), generation};
        }
        return enqueue_session_command(*session_->queue, *session_->companion, std::move(command));
    }
    if (pending_key_ && generation <= pending_key_->generation) {
        wipe_key(key);
        return true;
    }
    if (pending_key_) wipe_key(pending_key_->key);
    pending_key_ = PendingKey{std::move(key), generation};
    return true;
}

bool CallControl::would_admit(const CallRecord& record, bool strict) {
    SessionCommand command{SessionCommand::Record{std::make_unique<CallRecord>(record)}};
    const std::uint64_t size = command.estimated_size();
    std::lock_guard lock(control_mutex_);
    if (session_) return admits(size, command_slot_allowance, budget_slots(*session_->queue, 1));
    return !strict || size < unattached_strict_limit;
}

bool CallControl::has_pending_key() {
    std::lock_guard lock(control_mutex_);
    return pending_key_.has_value();
}

std::uint64_t CallControl::footprint() {
    std::lock_guard lock(control_mutex_);
    std::uint64_t total = saturating_mul(event_sender_->len(), sizeof(CallEvent));
    if (orientation_) {
        if (orientation_->updates)
            total = saturating_add(total, saturating_mul(orientation_->updates->len(), sizeof(OrientationUpdate)));
        if (orientation_->signals) total = saturating_add(total, orientation_->signals->len());
        if (orientation_->map) {
            std::lock_guard map_lock(orientation_->map->mutex);
            const auto& map = orientation_->map->by_participant;
            using Entry = std::pair<const std::string, std::uint8_t>;
            // An empty map that never held an entry has allocated no slots of its own.
            const std::uint64_t slots = map.empty() && map.bucket_count() <= 1 ? 0 : map.bucket_count();
            total = saturating_add(total, saturating_mul(slots, sizeof(Entry) + 1));
            for (const auto& [key, value] : map) total = saturating_add(total, voip::text_weight(key));
        }
    }
    if (session_) {
        const std::uint64_t per_command =
            saturating_add(session_->companion->peak_command_size.load(std::memory_order_relaxed), command_slot_allowance);
        total = saturating_add(total, saturating_mul(session_->queue->len(), per_command));
    }
    if (pending_key_) total = saturating_add(total, pending_key_->key.capacity());
    return total;
}

bool CallControl::push_update(RegistryUpdate update) {
    std::lock_guard lock(update_mutex_);
    if (!updates_) return false;
    const std::size_t n = budget_slots(*updates_, unbounded_update_slots);
    if (!admits(voip::registry_weight(update), sizeof(RegistryUpdate), n)) return false;
    auto pushed = updates_->push_displacing(std::move(update));
    if (!pushed.queued) return false;
    if (pushed.displaced && pushed.displaced->kind == RegistryUpdate::changed_kind) {
        // The "changed" notice must not be lost: a bare one goes back in.
        updates_->push_displacing(RegistryUpdate{RegistryUpdate::changed_kind, {}, {}, {}});
        switch (updates_->kind()) {
            case CallQueue<RegistryUpdate>::Kind::Unbounded: return true;
            case CallQueue<RegistryUpdate>::Kind::Bounded: return updates_->capacity() > 1;
            case CallQueue<RegistryUpdate>::Kind::SingleSlot: return false;
        }
    }
    return true;
}

voip::ResidentStatus CallControl::snapshot() {
    std::shared_ptr<voip::LockedStatus> state;
    {
        std::lock_guard lock(state_mutex_);
        state = state_;
    }
    return voip::snapshot_resident_session(*state);
}

std::shared_ptr<CallQueue<RegistryUpdate>> CallControl::subscribe() {
    std::lock_guard lock(update_mutex_);
    return updates_;
}

std::shared_ptr<CallQueue<CallEvent>> CallControl::events() {
    std::lock_guard lock(receiver_mutex_);
    return event_receiver_;
}

void CallControl::shutdown(int /*reason*/) {
    std::optional<Runner> runner;
    {
        std::lock_guard lock(control_mutex_);
        runner = std::move(runner_);
        runner_.reset();
        if (runner && runner->on_done) runner->on_done();
    }
    runner.reset();
    std::optional<OrientationAttachment> orientation;
    std::optional<SessionAttachment> session;
    {
        std::lock_guard lock(control_mutex_);
        orientation = std::move(orientation_);
        orientation_.reset();
        session = std::move(session_);
        session_.reset();
        if (pending_key_) wipe_key(pending_key_->key);
        pending_key_.reset();
    }
    {
        std::lock_guard lock(receiver_mutex_);
        event_receiver_.reset();
    }
    event_sender_->close();
    std::lock_guard lock(update_mutex_);
    if (updates_) updates_->close();
}

}  // namespace corvana_core::voip_control
