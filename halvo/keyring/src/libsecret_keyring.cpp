#include "halvo_keyring/libsecret_keyring.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace halvo::keyring {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "net.mivo.client.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

KeyringError error_of(GError* raw) {
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!error) return {KeyringError::Kind::Failed, "the keyring failed"};
    std::string message = error->message ? error->message : "the keyring failed";
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return {KeyringError::Kind::Locked, std::move(message)};
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        return {KeyringError::Kind::Unavailable, std::move(message)};
    return {KeyringError::Kind::Failed, std::move(message)};
}

}  // namespace

std::expected<std::optional<Secret>, KeyringError> LibsecretKeyring::load(std::string_view service,
                                                                           std::string_view account) {
    const std::string s(service);
    const std::string a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(error_of(error));
    if (value == nullptr) return std::optional<Secret>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    Secret secret(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return std::optional<Secret>(std::move(secret));
}

std::expected<void, KeyringError> LibsecretKeyring::store(std::string_view service, std::string_view account,
                                                          std::span<const std::uint8_t> secret) {
    const std::string s(service);
    const std::string a(account);
    const std::string label = s + " " + a;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", s.c_str(), "account",
                                                              a.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr || !stored) return std::unexpected(error_of(error));
    return {};
}

std::expected<bool, KeyringError> LibsecretKeyring::remove(std::string_view service, std::string_view account) {
    const std::string s(service);
    const std::string a(account);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(error_of(error));
    return removed != FALSE;
}

}  // namespace halvo::keyring
