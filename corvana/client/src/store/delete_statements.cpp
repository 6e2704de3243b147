#include "corvana/store/delete_statements.hpp"

#include <array>

namespace corvana::store::sql {

namespace {

struct TableSpec {
    std::string_view name;
    std::span<const std::string_view> columns;
};

constexpr std::array<std::string_view, 2> address_columns = {"address", "device_id"};
constexpr std::array<std::string_view, 2> id_columns = {"id", "device_id"};
constexpr std::array<std::string_view, 2> group_columns = {"group_jid", "device_id"};
constexpr std::array<std::string_view, 3> base_key_columns = {"address", "message_id", "device_id"};
constexpr std::array<std::string_view, 2> user_columns = {"user_id", "device_id"};
constexpr std::array<std::string_view, 2> jid_columns = {"jid", "device_id"};
constexpr std::array<std::string_view, 3> sent_message_columns = {"chat_jid", "message_id",
                                                                  "device_id"};

constexpr TableSpec spec(RowTable table) {
    switch (table) {
        case RowTable::Identities:
            return {"identities", address_columns};
        case RowTable::Sessions:
            return {"sessions", address_columns};
        case RowTable::Prekeys:
            return {"prekeys", id_columns};
        case RowTable::SignedPrekeys:
            return {"signed_prekeys", id_columns};
        case RowTable::SenderKeys:
            return {"sender_keys", address_columns};
        case RowTable::SenderKeyDevices:
            return {"sender_key_devices", group_columns};
        case RowTable::BaseKeys:
            return {"base_keys", base_key_columns};
        case RowTable::DeviceRegistry:
            return {"device_registry", user_columns};
        case RowTable::GroupMetadata:
            return {"group_metadata", group_columns};
        case RowTable::TcTokens:
            return {"tc_tokens", jid_columns};
        case RowTable::SentMessages:
            return {"sent_messages", sent_message_columns};
    }
    return {"identities", address_columns};
}

}  // namespace

std::string_view table_name(RowTable table) {
    return spec(table).name;
}

std::span<const std::string_view> filter_columns(RowTable table) {
    return spec(table).columns;
}

void append_quoted_identifier(std::string& buffer, std::string_view name) {
    buffer.push_back('`');
    for (char c : name) {
        if (c == '`') buffer.push_back('`');
        buffer.push_back(c);
    }
    buffer.push_back('`');
}

std::expected<void, SqlBuildError> write_key_filter(RowTable table, std::string& buffer) {
    buffer.append(" WHERE ");
    bool first = true;
    for (std::string_view column : filter_columns(table)) {
        if (!first) buffer.append(" AND ");
        first = false;
        append_quoted_identifier(buffer, column);
        buffer.append(" = ?");
    }
    return {};
}

std::expected<void, SqlBuildError> write_delete_statement(RowTable table, std::string& buffer,
                                                          const FilterWriter& filter) {
    buffer.append("DELETE FROM ");
    append_quoted_identifier(buffer, table_name(table));
    return filter(buffer);
}

std::expected<void, SqlBuildError> write_delete_statement(RowTable table, std::string& buffer) {
    return write_delete_statement(
        table, buffer, [table](std::string& text) { return write_key_filter(table, text); });
}

}  // namespace corvana::store::sql
