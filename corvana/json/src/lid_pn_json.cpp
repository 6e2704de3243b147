#include "corvana_json/lid_pn_json.hpp"

namespace corvana_json {

namespace {

constexpr StringEnum<LearningSource, 11> learning_source_names{
    {{{"usync", LearningSource::Usync},
      {"peer_pn_message", LearningSource::PeerPnMessage},
      {"peer_lid_message", LearningSource::PeerLidMessage},
      {"recipient_latest_lid", LearningSource::RecipientLatestLid},
      {"migration_sync_latest", LearningSource::MigrationSyncLatest},
      {"migration_sync_old", LearningSource::MigrationSyncOld},
      {"blocklist_active", LearningSource::BlocklistActive},
      {"blocklist_inactive", LearningSource::BlocklistInactive},
      {"pairing", LearningSource::Pairing},
      {"device_notification", LearningSource::DeviceNotification},
      {"other", LearningSource::Other}}},
    "LearningSource"};

constexpr auto lid_pn_form = record_form<LidPnEntry>(
    "LidPnEntry", field("lid", &LidPnEntry::lid),
    field("phone_number", &LidPnEntry::phone_number),
    field("created_at", &LidPnEntry::created_at),
    field("learning_source", &LidPnEntry::learning_source));

}  // namespace

std::expected<LearningSource, Error> Codec<LearningSource>::read(const Value& v) const {
    return learning_source_names.read(v);
}

void Codec<LearningSource>::write(Writer& w, LearningSource source) const {
    learning_source_names.write(w, source);
}

std::expected<LidPnEntry, Error> Codec<LidPnEntry>::read(const Value& v) const {
    return lid_pn_form.read(v);
}

void Codec<LidPnEntry>::write(Writer& w, const LidPnEntry& entry) const {
    lid_pn_form.write(w, entry);
}

namespace learning_source_json {

std::expected<LearningSource, std::string> from_str(std::string_view text) {
    for (const auto& [name, source] : learning_source_names.names)
        if (name == text) return source;
    return std::unexpected("unknown LearningSource: " + std::string(text));
}

std::string_view name(LearningSource source) {
    for (const auto& [name, value] : learning_source_names.names)
        if (value == source) return name;
    return "other";
}

}  // namespace learning_source_json

namespace lid_pn_json {

std::string write(const LidPnEntry& entry) {
    return write_text(entry, lid_pn_form);
}

std::expected<LidPnEntry, Error> read(std::string_view text) {
    return read_text(text, lid_pn_form);
}

}  // namespace lid_pn_json

}  // namespace corvana_json
