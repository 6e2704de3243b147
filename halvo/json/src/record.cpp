#include "halvo_json/record.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace halvo::json {

namespace {

constexpr int max_depth = 127;

struct Refused {
    std::string text;
};

// The library's text without its "[json.exception...]" tag and without the input it quotes, so
// that an error about a file never repeats what the file holds. What is left names the place
// and the reason: "parse error at line 3, column 9: syntax error while parsing object - invalid
// literal".
std::string without_content(std::string_view text, std::string_view quote) {
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    if (const auto at = text.find(quote); at != std::string_view::npos) text = text.substr(0, at);
    return std::string(text);
}

}  // namespace

std::expected<Json, std::string> parse_record(std::string_view text, const FieldOf& field_of) {
    std::vector<std::string> seen;
    const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth)
            throw Refused{fmt::format("recursion limit exceeded at nesting level {}", depth + 1)};
        if (event == Event::key && depth == 1 && parsed.is_string()) {
            const auto field = field_of(parsed.get_ref<const std::string&>());
            if (field) {
                for (const auto& earlier : seen)
                    if (earlier == *field)
                        throw Refused{fmt::format("duplicate field `{}`", *field)};
                seen.emplace_back(*field);
            }
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), check);
    } catch (const Refused& refused) {
        return std::unexpected(refused.text);
    } catch (const Json::parse_error& error) {
        return std::unexpected(without_content(error.what(), "; last read: '"));
    } catch (const Json::out_of_range& error) {
        // "number overflow parsing '1e999'"
        return std::unexpected(without_content(error.what(), " '"));
    } catch (const Json::exception& error) {
        return std::unexpected(without_content(error.what(), " '"));
    }
}

}  // namespace halvo::json
