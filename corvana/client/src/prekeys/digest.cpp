#include <set>
#include <utility>

#include <fmt/format.h>

#include "corvana/prekeys/prekeys.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana::prekeys {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

namespace {

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", b);
    return out;
}

corvana_core::InfoQuery digest_request() {
    static const corvana_binary::Jid server("", corvana_binary::JidServer::Pn);
    corvana_binary::Node digest = corvana_binary::NodeBuilder("digest").build();
    return corvana_core::InfoQuery::get(
        "encrypt", server,
        corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{std::move(digest)}});
}

}  // namespace

std::array<std::uint8_t, 20> local_digest(const corvana_core::Device& device,
                                          std::span<const std::vector<std::uint8_t>> listed_keys) {
    return corvana_core::prekeys::key_digest(device.identity_key.public_key.bytes(),
                                             device.signed_pre_key.public_key.bytes(),
                                             device.signed_pre_key_signature, listed_keys);
}

Task<Result> check_prekey_digest(const KeyServices& services, PrekeyLock& lock) {
    auto held = co_await lock.lock();
    auto answer = co_await services.send_iq(digest_request());
    if (!answer) {
        const auto* server = std::get_if<corvana_core::IqError::ServerError>(&answer.error().kind);
        if (server && server->code == 404) {
            log::warn(log_target, "digestKey: no record found for current user, re-uploading");
            co_return co_await upload_prekeys_if_needed(services, lock, std::move(held), true);
        }
        if (server && server->code == 406) {
            log::warn(log_target, "digestKey: malformed request");
        } else if (server && server->code == 503) {
            log::warn(log_target, "digestKey: service unavailable");
        } else if (services.report_server_errors && services.report_server_errors()) {
            log::warn(log_target, "digestKey: server error: {}", answer.error().to_string());
        }
        co_return Result{};
    }

    auto parsed = corvana_core::prekeys::parse_digest_response((*answer)->as_ref());
    if (!parsed) {
        log::debug(log_target, "digestKey: unparseable digest response ({}), skipping",
                   parsed.error().to_string());
        co_return Result{};
    }
    const auto device = services.persistence->device();
    if (parsed->registration_id != device->registration_id) {
        log::warn(log_target, "digestKey: registration ID mismatch (server={}, local={}), skipping",
                  parsed->registration_id, device->registration_id);
        co_return Result{};
    }

    const auto store = services.persistence->backend();
    auto loaded = co_await store->load_prekeys_batch(parsed->pre_key_ids);
    if (!loaded) {
        log::warn(log_target, "digestKey: failed to batch-load prekeys: {}, skipping",
                  loaded.error().to_string());
        co_return Result{};
    }
    const std::set<std::uint32_t> distinct(parsed->pre_key_ids.begin(), parsed->pre_key_ids.end());
    if (distinct.size() > loaded->size()) {
        log::warn(log_target, "digestKey: missing {} local prekeys, skipping",
                  distinct.size() - loaded->size());
        co_return Result{};
    }
    std::map<std::uint32_t, const corvana_core::RecordBytes*> by_id;
    for (const auto& [id, record] : *loaded) by_id.emplace(id, &record);

    std::vector<std::vector<std::uint8_t>> keys;
    keys.reserve(parsed->pre_key_ids.size());
    for (std::uint32_t id : parsed->pre_key_ids) {
        auto found = by_id.find(id);
        if (found == by_id.end()) {
            log::warn(log_target, "digestKey: missing local prekey {}, skipping", id);
            co_return Result{};
        }
        auto key = corvana_core::prekeys::stored_public_key(*found->second);
        if (!key) {
            log::warn(log_target, "digestKey: prekey {} has no public key, skipping", id);
            co_return Result{};
        }
        keys.push_back(std::move(*key));
    }

    const auto local = local_digest(*device, keys);
    if (std::ranges::equal(local, parsed->hash)) {
        log::debug(log_target, "digestKey: key bundle validation successful");
    } else {
        log::warn(log_target, "digestKey: hash mismatch (server={}, local={}), skipping",
                  lower_hex(parsed->hash), lower_hex(local));
    }
    co_return Result{};
}

}  // namespace corvana::prekeys
