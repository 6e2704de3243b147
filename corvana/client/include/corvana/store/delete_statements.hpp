#pragma once

// The texts of the protocol store's single-row deletes, one per table: "DELETE FROM ", the
// quoted table name, then the table's filter. The store prepares each text once per connection
// and afterwards only binds the filter's values again.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvana::store::sql {

// The tables with a single-row delete.
enum class RowTable : std::uint8_t {
    Identities,
    Sessions,
    Prekeys,
    SignedPrekeys,
    SenderKeys,
    SenderKeyDevices,
    BaseKeys,
    DeviceRegistry,
    GroupMetadata,
    TcTokens,
    SentMessages,
};

inline constexpr RowTable all_row_tables[] = {
    RowTable::Identities,    RowTable::Sessions,       RowTable::Prekeys,
    RowTable::SignedPrekeys, RowTable::SenderKeys,     RowTable::SenderKeyDevices,
    RowTable::BaseKeys,      RowTable::DeviceRegistry, RowTable::GroupMetadata,
    RowTable::TcTokens,      RowTable::SentMessages,
};

std::string_view table_name(RowTable table);
// The columns a delete compares with its values, in order; "device_id" last.
std::span<const std::string_view> filter_columns(RowTable table);

// The SQL builder's failure to write a statement. Stands in until the store's SQL layer exists.
struct SqlBuildError {
    std::string message;
    std::string to_string() const { return message; }
    friend bool operator==(const SqlBuildError&, const SqlBuildError&) = default;
};

// Appends a table's filter (" WHERE " and its comparisons) to a statement text.
using FilterWriter = std::function<std::expected<void, SqlBuildError>(std::string& buffer)>;

// The stand-in filter: every filter column compared with a "?" mark, in `filter_columns` order,
// joined by " AND ". Values are bound in that order.
std::expected<void, SqlBuildError> write_key_filter(RowTable table, std::string& buffer);

// `name` as a quoted identifier: grave accents around it, each grave accent inside doubled.
void append_quoted_identifier(std::string& buffer, std::string_view name);

// Appends the delete of one row of `table` with the filter `filter` writes. A failure of the
// filter is returned as it is; the caller then drops the partly written text.
std::expected<void, SqlBuildError> write_delete_statement(RowTable table, std::string& buffer,
                                                          const FilterWriter& filter);
// The same with the stand-in filter.
std::expected<void, SqlBuildError> write_delete_statement(RowTable table, std::string& buffer);

}  // namespace corvana::store::sql
