#include "corvana_json/jid_json.hpp"

namespace corvana_json {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::ShortString;

namespace {

constexpr auto jid_form = record_form<Jid>(
    "Jid", field("user", &Jid::user), field("server", &Jid::server), field("agent", &Jid::agent),
    field("device", &Jid::device), field("integrator", &Jid::integrator));

constexpr StringEnum<AddressingMode, 2> addressing_mode_names{
    {{{"pn", AddressingMode::Pn}, {"lid", AddressingMode::Lid}}}, "AddressingMode"};

}  // namespace

std::expected<ShortString, Error> Codec<ShortString>::read(const Value& v) const {
    if (const std::string* s = v.string()) return ShortString(*s);
    return std::unexpected(invalid_type(v, "a string"));
}

std::expected<JidServer, Error> Codec<JidServer>::read(const Value& v) const {
    const std::string* s = v.string();
    if (!s) return std::unexpected(invalid_type(v, "a string"));
    if (auto server = corvana_binary::jid_server::from_name(*s)) return *server;
    return std::unexpected(custom_error(v, "unknown server: " + *s));
}

void Codec<JidServer>::write(Writer& w, JidServer server) const {
    w.string(corvana_binary::jid_server::name(server));
}

std::expected<Jid, Error> Codec<Jid>::read(const Value& v) const {
    return jid_form.read(v);
}

void Codec<Jid>::write(Writer& w, const Jid& jid) const {
    jid_form.write(w, jid);
}

std::expected<AddressingMode, Error> Codec<AddressingMode>::read(const Value& v) const {
    return addressing_mode_names.read(v);
}

void Codec<AddressingMode>::write(Writer& w, AddressingMode mode) const {
    addressing_mode_names.write(w, mode);
}

namespace jid_json {

std::expected<Jid, Error> read(const Value& v) {
    return jid_form.read(v);
}

std::expected<JidServer, Error> read_server(const Value& v) {
    return Codec<JidServer>{}.read(v);
}

std::expected<std::vector<Jid>, Error> read_list(const Value& v) {
    return List<Codec<Jid>>{}.read(v);
}

void write(Writer& w, const Jid& jid) {
    jid_form.write(w, jid);
}

}  // namespace jid_json

namespace addressing_mode_json {

std::expected<AddressingMode, Error> read(const Value& v) {
    return addressing_mode_names.read(v);
}

std::string_view name(AddressingMode mode) {
    return mode == AddressingMode::Lid ? "lid" : "pn";
}

}  // namespace addressing_mode_json

}  // namespace corvana_json
