// Linking by QR code and by code, end to end: a bot's client against the scripted service and
// the account's phone, in virtual time.

#include <gtest/gtest.h>

#include <mutex>

#include "../event_recorder.hpp"
#include "corvana/bot/bot.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana/pair/pair_code.hpp"
#include "corvana/pair/pair_code_state.hpp"
#include "corvana_core/pair_code/pair_code.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_phone.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_core::EventKind;
using corvana_core::PairCodeError;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::FakePhone;
using mivo_test_service::FakeService;
using mivo_test_service::IqAnswer;
using mivo_test_service::Key32;
using mivo_test_service::LoginAnswer;
using namespace std::chrono_literals;

const corvana_core::version::AppVersion test_version{2, 3000, 1};

Task<void> run_client(std::shared_ptr<Client> client,
                      std::shared_ptr<std::optional<RunOutcome>> outcome) {
    *outcome = co_await client->run();
}

template <class T>
Task<void> store_result(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
}

class Linking : public ::testing::Test {
  protected:
    Linking() {
        corvana_runtime::time::install(runtime->time_provider());
        // The unlinked device registers and is not logged in; after pairing it logs in.
        service->queue_login(LoginAnswer::nothing());
        service->on_iq("md", "set", IqAnswer::custom([this](const Node& request) {
                           return answer_md(request);
                       }));
        start();
    }
    ~Linking() override {
        if (bot) {
            runtime->block_on(bot->client()->disconnect());
            runtime->run_until_idle();
        }
        bot.reset();
        runtime->run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    static mivo_test_service::ServiceOptions options_for(const FakePhone& phone) {
        mivo_test_service::ServiceOptions options;
        options.account = phone.companion_device();
        options.account_lid = phone.options().lid;
        return options;
    }

    void start() {
        ClientBuilder client_builder;
        client_builder.version_override(test_version).server_root_key(service->root_key());
        bot::BotBuilder builder;
        builder.runtime(runtime)
            .store(backend)
            .transport_factory(service->transport_factory())
            .client_builder(std::move(client_builder))
            .event_handler(events, corvana_core::KindMask::all());
        auto built = runtime->block_on(std::move(builder).build());
        ASSERT_TRUE(built) << built.error().to_string();
        bot.emplace(std::move(*built));
        runtime->spawn_detached(run_client(bot->client(), outcome));
        runtime->run_until_idle();
        ASSERT_TRUE(client()->is_connected());
    }

    std::optional<Node> answer_md(const Node& request) {
        const auto* children = request.children();
        if (!children || children->empty()) return mivo_test_service::stanzas::iq_result(request);
        const auto stage = children->front().attr_text("stage");
        if (stage == std::optional<std::string>("companion_hello")) {
            hello_problem = phone.check_companion_hello(request, "15550001234", noise_public());
            if (hello_error)
                return mivo_test_service::stanzas::iq_error(request, hello_error->first,
                                                            hello_error->second);
            if (hello_silent) return std::nullopt;
            return phone.answer_companion_hello(request);
        }
        if (stage == std::optional<std::string>("companion_finish")) {
            ++finishes;
            finished = phone.open_companion_finish(request, identity_public());
            if (finish_error)
                return mivo_test_service::stanzas::iq_error(request, finish_error->first,
                                                            finish_error->second);
            if (finish_silent) return std::nullopt;
            return mivo_test_service::stanzas::iq_result(request);
        }
        return mivo_test_service::stanzas::iq_result(request);
    }

    const std::shared_ptr<Client>& client() const { return bot->client(); }
    Key32 noise_public() const {
        return client()->persistence()->device()->noise_key.public_key.bytes();
    }
    Key32 identity_public() const {
        return client()->persistence()->device()->identity_key.public_key.bytes();
    }
    Key32 adv() const { return client()->persistence()->device()->adv_secret_key; }
    PairCodeState::Nanos now() const { return pair_code::monotonic_nanos(); }

    PairCodeOptions options(std::optional<std::string> custom = std::nullopt) const {
        PairCodeOptions out;
        out.phone_number = "+1 (555) 000-1234";
        out.custom_code = std::move(custom);
        out.show_push_notification = true;
        return out;
    }
    std::expected<std::string, PairError> request(PairCodeOptions opts) {
        return runtime->block_on(client()->pair_with_code(std::move(opts)));
    }
    std::expected<std::string, PairError> request() { return request(options()); }
    const PairCodeState& slot() const { return client()->pair_code_state()->state; }
    const PairCodeState::Waiting* waiting() const {
        return std::get_if<PairCodeState::Waiting>(&slot().value);
    }
    static std::optional<PairCodeError> code_error(
        const std::expected<std::string, PairError>& result) {
        if (result) return std::nullopt;
        if (const auto* inner = std::get_if<PairError::PairCode>(&result.error().kind))
            return inner->error;
        return std::nullopt;
    }
    void phone_types(std::string_view code) {
        ASSERT_TRUE(service->send(phone.primary_hello(code, fmt::format("n{}", ++notifications))));
        runtime->run_until_idle();
    }
    // The phone answers: the companion derived the ADV secret the phone derived too.
    void expect_same_adv_secret() {
        ASSERT_TRUE(finished.adv_secret) << finished.problem;
        EXPECT_EQ(*finished.adv_secret, adv());
    }
    std::size_t answers_with_code(std::string_view code) const {
        std::size_t n = 0;
        // Debug lines show whole stanzas; everything from info up must not.
        for (const auto& line : logs.lines())
            n += !line.starts_with("debug") && !line.starts_with("trace") &&
                 line.find(code) != std::string::npos;
        return n;
    }
    // After pair-success the server closes the stream with 515; the client comes back as the
    // linked device.
    void expect_relogin_as_linked_device() {
        ASSERT_TRUE(client()->expects_disconnect());
        ASSERT_TRUE(service->send(mivo_test_service::stanzas::stream_error({{"code", "515"}})));
        for (int i = 0; i < 50 && service->connection_count() < 2; ++i) runtime->advance(100ms);
        runtime->run_until_idle();
        ASSERT_EQ(service->connection_count(), 2u);
        const auto second = service->connection(1);
        ASSERT_TRUE(second.login);
        EXPECT_EQ(second.login->user_number, 15550001234u);
        EXPECT_FALSE(second.login->registration_data);
        // A full handshake: the service's chain is kept only once the device has its number.
        EXPECT_TRUE(second.pattern);
        EXPECT_TRUE(client()->is_logged_in());
        EXPECT_TRUE(service->violations().empty()) << service->violations().front();
    }

    std::shared_ptr<corvana_runtime::TestRuntime> runtime =
        std::make_shared<corvana_runtime::TestRuntime>();
    mivo_test_service::LogCapture logs;
    FakePhone phone;
    std::shared_ptr<FakeService> service = FakeService::create(*runtime, options_for(phone));
    std::shared_ptr<mivo_test_service::MemoryBackend> backend =
        std::make_shared<mivo_test_service::MemoryBackend>();
    std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
    std::optional<bot::Bot> bot;
    std::shared_ptr<std::optional<RunOutcome>> outcome =
        std::make_shared<std::optional<RunOutcome>>();

    std::string hello_problem = "no companion_hello";
    std::optional<std::pair<std::uint32_t, std::string>> hello_error;
    bool hello_silent = false;
    std::optional<std::pair<std::uint32_t, std::string>> finish_error;
    bool finish_silent = false;
    FakePhone::Finished finished;
    int finishes = 0;
    int notifications = 0;
};

// ---- QR

TEST_F(Linking, ByQrCodeThenLogsInAsTheLinkedDevice) {
    const auto id = service->send_pair_device({"2@ref,one", "ref-two"});
    runtime->run_until_idle();
    ASSERT_TRUE(service->answer_to(id));
    auto shown = events->last<corvana_core::event::PairingQrCode>();
    ASSERT_TRUE(shown);
    auto scanned = FakePhone::scan(shown->code);
    ASSERT_TRUE(scanned) << shown->code;
    EXPECT_EQ(scanned->ref, "2@ref,one");
    EXPECT_EQ(scanned->noise_public, noise_public());
    EXPECT_EQ(scanned->identity_public, identity_public());

    ASSERT_TRUE(
        service->send(phone.pair_success("ps-1", scanned->identity_public, scanned->adv_secret)));
    runtime->run_until_idle();
    const auto answer = service->answer_to("ps-1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(phone.check_device_sign(*answer, "ps-1", scanned->identity_public), "");
    EXPECT_EQ(events->count(EventKind::PairSuccess), 1u);
    EXPECT_EQ(logs.count(Level::Info, "Pairing complete. Stopping QR code rotation."), 1u);
    expect_relogin_as_linked_device();
}

// ---- by code

TEST_F(Linking, ByCodeThenLogsInAsTheLinkedDevice) {
    const auto code = request();
    ASSERT_TRUE(code) << code.error().to_string();
    EXPECT_EQ(hello_problem, "");
    EXPECT_EQ(code->size(), 8u);
    EXPECT_TRUE(corvana_core::pair_code::validate_code(*code));
    const auto shown = events->last<corvana_core::event::PairingCode>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->code, *code);
    EXPECT_EQ(shown->valid_for, 180s);
    ASSERT_NE(waiting(), nullptr);
    EXPECT_EQ(waiting()->attempts, 0u);
    // The wrapped key opens with the code to the companion's ephemeral key.
    EXPECT_EQ(phone.open_companion_key(*code), waiting()->ephemeral.public_key.bytes());

    const Key32 old_adv = adv();
    phone_types(*code);
    EXPECT_EQ(finishes, 1);
    expect_same_adv_secret();
    EXPECT_NE(adv(), old_adv);
    ASSERT_NE(waiting(), nullptr);
    EXPECT_EQ(waiting()->attempts, 1u);
    EXPECT_EQ(logs.count(Level::Info, "Sent companion_finish, waiting for pair-success"), 1u);

    ASSERT_TRUE(service->send(phone.pair_success("ps-2", identity_public(), *finished.adv_secret)));
    runtime->run_until_idle();
    const auto answer = service->answer_to("ps-2");
    ASSERT_TRUE(answer);
    EXPECT_EQ(phone.check_device_sign(*answer, "ps-2", identity_public()), "");
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Completed>(slot().value));
    // The code itself and the phone number never reach the log.
    EXPECT_EQ(answers_with_code(*code), 0u);
    EXPECT_EQ(answers_with_code("15550001234"), 0u);
    expect_relogin_as_linked_device();
    // The timer of that admission finds nothing to write off.
    runtime->advance(61s);
    EXPECT_EQ(events->count(EventKind::PairingCodeExpired), 0u);
    EXPECT_EQ(events->count(EventKind::PairingCodeFailed), 0u);
}

TEST_F(Linking, OutstandingWindows) {
    ASSERT_TRUE(request());
    runtime->advance(10s);
    const auto second = request();
    ASSERT_TRUE(code_error(second));
    const auto second_error = code_error(second);
    const auto* outstanding =
        std::get_if<PairCodeError::CodeAlreadyOutstanding>(&second_error->kind);
    ASSERT_NE(outstanding, nullptr);
    EXPECT_EQ(outstanding->remaining, 170s);
    EXPECT_EQ(second.error().to_string(),
              "a pair code is already outstanding (170s left of its validity window)");
    // A bad custom code is reported even while a code is outstanding.
    EXPECT_TRUE(std::holds_alternative<PairCodeError::InvalidCustomCode>(
        code_error(request(options("ABC")))->kind));

    runtime->advance(171s);
    const auto third = request();
    ASSERT_TRUE(third) << third.error().to_string();
    const auto ref = waiting()->pairing_ref;

    // Once the phone answered, the code stays outstanding past its 180 s, with zero left.
    runtime->advance(170s);
    phone_types(*third);
    runtime->advance(15s);
    ASSERT_NE(waiting(), nullptr);
    const auto fourth = request();
    ASSERT_TRUE(code_error(fourth));
    EXPECT_EQ(std::get<PairCodeError::CodeAlreadyOutstanding>(code_error(fourth)->kind).remaining,
              0ns);
    EXPECT_EQ(waiting()->pairing_ref, ref);
}

TEST_F(Linking, CustomCodesAndPhoneNumbers) {
    auto quiet = options("abcdefgh");
    quiet.show_push_notification = false;
    const auto accepted = request(quiet);
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_EQ(*accepted, "ABCDEFGH");
    const auto hellos = service->iqs("md", "set");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].children()->front().attr_text("should_show_push_notification"), "false");
    EXPECT_EQ(phone.open_companion_key("ABCDEFGH"), waiting()->ephemeral.public_key.bytes());
    for (std::string bad :
         {"ABCDEFG", "ABCDEFGI", "ABCDEFGO", "ABCDEFGU", "ABCDEFG0", "ABCDEFGHJ"}) {
        const auto refused = request(options(bad));
        ASSERT_TRUE(code_error(refused)) << bad;
        EXPECT_EQ(refused.error().to_string(),
                  "invalid custom code: must be 8 characters from Crockford Base32 alphabet");
    }
}

TEST(PairCodeDigits, PhoneNumberRules) {
    struct Row {
        std::string typed;
        std::string digits;  // empty: refused with `text`
        std::string text;
    };
    const std::vector<Row> rows = {
        {"+1 (555) 000-1234", "15550001234", ""},
        {"1234567", "1234567", ""},
        {"+44 20 7946 0000 ext", "442079460000", ""},
        {"123456", "", "phone number is too short (must be at least 7 digits)"},
        {"phone", "", "phone number is required"},
        {"", "", "phone number is required"},
        {"+0 555 000 1234", "", "phone number must not start with 0 (use international format)"},
        {"020 7946 0000", "", "phone number must not start with 0 (use international format)"},
        {"１２３４５６７８", "", "phone number is required"},  // non-ASCII digits do not count
    };
    for (const auto& row : rows) {
        const auto digits = pair_code::phone_digits(row.typed);
        if (row.digits.empty()) {
            ASSERT_FALSE(digits) << row.typed;
            EXPECT_EQ(digits.error().to_string(), row.text) << row.typed;
        } else {
            ASSERT_TRUE(digits) << row.typed;
            EXPECT_EQ(*digits, row.digits);
        }
    }
}

TEST(PairCodeDigits, ShortDurations) {
    EXPECT_EQ(pair_code::short_duration(170s), "170s");
    EXPECT_EQ(pair_code::short_duration(1500ms), "1.5s");
    EXPECT_EQ(pair_code::short_duration(60s), "60s");
    EXPECT_EQ(pair_code::short_duration(250ms), "250ms");
    EXPECT_EQ(pair_code::short_duration(1500us), "1.5ms");
    EXPECT_EQ(pair_code::short_duration(12us), "12µs");
    EXPECT_EQ(pair_code::short_duration(7ns), "7ns");
    EXPECT_EQ(pair_code::short_duration(0ns), "0ns");
    EXPECT_EQ(pair_code::short_duration(1s + 1ns), "1.000000001s");
}

TEST_F(Linking, ServerRefusalReleasesTheSlot) {
    hello_error = {429, "rate-overlimit"};
    const auto refused = request();
    ASSERT_FALSE(refused);
    ASSERT_TRUE(std::holds_alternative<PairError::RequestFailed>(refused.error().kind));
    EXPECT_EQ(refused.error().to_string(),
              "received a server error response: code=429, text='rate-overlimit'");
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));

    hello_error.reset();
    service->clear_iq_rules();
    service->on_iq("md", "set", IqAnswer::result());  // an answer without a ref
    const auto no_ref = request();
    ASSERT_TRUE(code_error(no_ref));
    EXPECT_TRUE(std::holds_alternative<PairCodeError::MissingPairingRef>(code_error(no_ref)->kind));
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
}

TEST_F(Linking, ADroppedRequestReleasesTheSlot) {
    hello_silent = true;
    auto out = std::make_shared<std::optional<std::expected<std::string, PairError>>>();
    auto handle = runtime->spawn(store_result(client()->pair_with_code(options()), out));
    runtime->run_until_idle();
    ASSERT_TRUE(std::holds_alternative<PairCodeState::Requesting>(slot().value));
    handle.abort();
    runtime->run_until_idle();
    EXPECT_FALSE(*out);
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
}

TEST_F(Linking, ARequestWhoseSlotWasTakenOverIsCancelled) {
    hello_silent = true;
    auto out = std::make_shared<std::optional<std::expected<std::string, PairError>>>();
    runtime->spawn_detached(store_result(client()->pair_with_code(options()), out));
    runtime->run_until_idle();
    ASSERT_TRUE(std::holds_alternative<PairCodeState::Requesting>(slot().value));
    // Someone else took the slot over while the request waited; its time-out is not reported.
    client()->pair_code_state()->state.value = PairCodeState::Completed{};
    runtime->advance(30s);
    ASSERT_TRUE(*out);
    ASSERT_TRUE(code_error(**out));
    EXPECT_TRUE(std::holds_alternative<PairCodeError::Cancelled>(code_error(**out)->kind));
    EXPECT_EQ((**out).error().to_string(),
              "the pair-code flow was cancelled while it was being requested");
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Completed>(slot().value));
}

TEST_F(Linking, PrimaryHelloAdmission) {
    const auto code = request();
    ASSERT_TRUE(code);
    struct Row {
        std::string name;
        Node notification;
        std::string warning;
    };
    auto bytes = [](std::string_view tag, std::size_t n) {
        return corvana_binary::NodeBuilder::with_tag(corvana_binary::ShortString(tag))
            .bytes(std::vector<std::uint8_t>(n, 1))
            .build();
    };
    auto ref = [&] {
        return corvana_binary::NodeBuilder("link_code_pairing_ref")
            .bytes(phone.pairing_ref())
            .build();
    };
    const std::vector<Row> rows = {
        {"79-byte key",
         phone.link_code_notification("primary_hello",
                                      {bytes("link_code_pairing_wrapped_primary_ephemeral_pub", 79),
                                       bytes("primary_identity_pub", 32), ref()},
                                      "a"),
         "Missing or invalid primary wrapped ephemeral pub in notification"},
        {"81-byte key",
         phone.link_code_notification("primary_hello",
                                      {bytes("link_code_pairing_wrapped_primary_ephemeral_pub", 81),
                                       bytes("primary_identity_pub", 32), ref()},
                                      "b"),
         "Missing or invalid primary wrapped ephemeral pub in notification"},
        {"31-byte identity",
         phone.link_code_notification("primary_hello",
                                      {bytes("link_code_pairing_wrapped_primary_ephemeral_pub", 80),
                                       bytes("primary_identity_pub", 31), ref()},
                                      "c"),
         "Missing or invalid primary identity pub in notification"},
        {"no ref",
         phone.link_code_notification("primary_hello",
                                      {bytes("link_code_pairing_wrapped_primary_ephemeral_pub", 80),
                                       bytes("primary_identity_pub", 32)},
                                      "d"),
         "primary_hello missing link_code_pairing_ref"},
        {"other ref",
         phone.link_code_notification(
             "primary_hello",
             {bytes("link_code_pairing_wrapped_primary_ephemeral_pub", 80),
              bytes("primary_identity_pub", 32), bytes("link_code_pairing_ref", 3)},
             "e"),
         "primary_hello ref does not match the outstanding request; ignoring"},
        {"unknown stage", phone.link_code_notification("Primary_Hello", {}, "f"),
         "Ignoring link_code_companion_reg notification with stage Some(\"Primary_Hello\")"},
    };
    for (const auto& row : rows) {
        const auto before = logs.count(Level::Warn, row.warning);
        ASSERT_TRUE(service->send(row.notification));
        runtime->run_until_idle();
        EXPECT_EQ(logs.count(Level::Warn, row.warning), before + 1) << row.name;
        ASSERT_NE(waiting(), nullptr);
        EXPECT_EQ(waiting()->attempts, 0u) << row.name;
    }
    // Notifications are acknowledged like any other.
    EXPECT_GE(service->received_with_tag("ack").size(), rows.size());

    // Three admissions per code; the fourth is refused and the state stays.
    for (int i = 0; i < 4; ++i) phone_types(*code);
    EXPECT_EQ(finishes, 3);
    ASSERT_NE(waiting(), nullptr);
    EXPECT_EQ(waiting()->attempts, 3u);
    EXPECT_EQ(
        logs.count(Level::Warn, "Exceeded max primary_hello attempts for this code; abandoning"),
        1u);
    expect_same_adv_secret();
    // Only the last admission's timer writes the code off.
    runtime->advance(60s);
    EXPECT_EQ(events->count(EventKind::PairingCodeExpired), 1u);
}

TEST_F(Linking, TwoPrimaryHellosInQuickSuccession) {
    const auto code = request();
    ASSERT_TRUE(code);
    // Both arrive in one transport message: the second admission waits for the first
    // attempt's lock until its companion_finish is out, then runs as attempt 2.
    ASSERT_TRUE(
        service->send_burst({phone.primary_hello(*code, "q1"), phone.primary_hello(*code, "q2")}));
    runtime->run_until_idle();
    EXPECT_EQ(finishes, 2);
    ASSERT_NE(waiting(), nullptr);
    EXPECT_EQ(waiting()->attempts, 2u);
    expect_same_adv_secret();
    runtime->advance(60s);
    EXPECT_EQ(events->count(EventKind::PairingCodeExpired), 1u);
}

TEST_F(Linking, APrimaryHelloAfterExpiryIsIgnored) {
    ASSERT_TRUE(request());
    runtime->advance(185s);
    phone_types("ABCDEFGH");
    EXPECT_EQ(logs.count(Level::Warn, "primary_hello arrived 5s after the code expired; ignoring"),
              1u);
    EXPECT_EQ(finishes, 0);
}

TEST_F(Linking, WithoutPairSuccessTheCodeIsWrittenOffAfterSixtySeconds) {
    const auto code = request();
    ASSERT_TRUE(code);
    phone_types(*code);
    const Key32 derived = adv();
    expect_same_adv_secret();
    runtime->advance(59s);
    EXPECT_NE(waiting(), nullptr);
    runtime->advance(1s);
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
    EXPECT_NE(adv(), derived);  // a late pair-success no longer verifies
    const auto expired = events->last<corvana_core::event::PairingCodeExpired>();
    ASSERT_TRUE(expired);
    EXPECT_FALSE(expired->force_manual);
    EXPECT_EQ(
        logs.count(Level::Warn,
                   "No pair-success within 60s of companion_finish; the code will not complete"),
        1u);

    ASSERT_TRUE(service->send(phone.pair_success("late", identity_public(), derived)));
    runtime->run_until_idle();
    const auto answer = service->answer_to("late");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->attr_text("type"), "error");
    EXPECT_EQ(answer->child_by_tag("error")->attr_text("text"), "hmac-mismatch");
}

TEST_F(Linking, AFailedCompanionFinishWritesTheCodeOff) {
    const auto code = request();
    ASSERT_TRUE(code);
    finish_error = {500, "internal-server-error"};
    phone_types(*code);
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
    const auto failed = events->last<corvana_core::event::PairingCodeFailed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error,
              "received a server error response: code=500, text='internal-server-error'");
    ASSERT_TRUE(failed->reason);
    EXPECT_EQ(failed->reason->kind,
              corvana_core::event::PairCodeFailureReason::Kind::InternalServerError);
    runtime->advance(60s);
    EXPECT_EQ(events->count(EventKind::PairingCodeExpired), 0u);
}

TEST_F(Linking, AnUnansweredCompanionFinishIsLeftToTheTimer) {
    const auto code = request();
    ASSERT_TRUE(code);
    finish_silent = true;
    phone_types(*code);
    runtime->advance(30s);
    EXPECT_EQ(logs.count(Level::Warn,
                         "companion_finish went unanswered; leaving the pair-success timer to "
                         "write the code off"),
              1u);
    ASSERT_NE(waiting(), nullptr);
    runtime->advance(30s);
    EXPECT_EQ(events->count(EventKind::PairingCodeExpired), 1u);
    EXPECT_EQ(events->count(EventKind::PairingCodeFailed), 0u);
}

TEST_F(Linking, RefreshCode) {
    struct Row {
        std::optional<std::string> value;
        bool force_manual;
    };
    for (const Row& row :
         std::vector<Row>{{"true", true}, {"TRUE", false}, {std::nullopt, false}}) {
        ASSERT_TRUE(request());
        ASSERT_TRUE(service->send(phone.refresh_code("r", row.value)));
        runtime->run_until_idle();
        EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
        const auto refreshed = events->last<corvana_core::event::PairingCodeExpired>();
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(refreshed->force_manual, row.force_manual);
    }
    EXPECT_EQ(logs.count(Level::Info, "Server requested pair-code refresh (force_manual=true)"),
              1u);
    EXPECT_EQ(logs.count(Level::Info, "Server requested pair-code refresh (force_manual=false)"),
              2u);
    ASSERT_TRUE(service->send(phone.refresh_code("r2")));
    runtime->run_until_idle();
    EXPECT_EQ(logs.count(Level::Warn,
                         "refresh_code ref does not match the outstanding request; ignoring"),
              1u);
}

TEST_F(Linking, TakePendingStateLeavesANewerAttempt) {
    const auto code = request();
    ASSERT_TRUE(code);
    phone_types(*code);
    phone_types(*code);
    ASSERT_EQ(waiting()->attempts, 2u);
    runtime->block_on(pair_code::take_pending_state(client(), 1));
    ASSERT_NE(waiting(), nullptr);
    runtime->block_on(pair_code::take_pending_state(client(), 2));
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
}

TEST_F(Linking, TheConnectionsEndClearsTheSlot) {
    ASSERT_TRUE(request());
    service->drop(mivo_test_service::Drop::close(1000));
    runtime->run_until_idle();
    EXPECT_TRUE(std::holds_alternative<PairCodeState::Idle>(slot().value));
}

TEST_F(Linking, TheBotStaysQuietWhileACodeIsOutstanding) {
    runtime->block_on(bot->request_pair_code(options()));
    ASSERT_NE(waiting(), nullptr);
    EXPECT_EQ(logs.count(Level::Info, fmt::format("Pair code generated: {}", waiting()->code)), 0u);
    EXPECT_EQ(answers_with_code(waiting()->code), 0u);
    // A second request and a malformed one fail with a warning, but the code on screen stays.
    runtime->block_on(bot->request_pair_code(options()));
    auto short_number = options();
    short_number.phone_number = "12345";
    runtime->block_on(bot->request_pair_code(short_number));
    EXPECT_EQ(events->count(EventKind::PairingCodeFailed), 0u);
    EXPECT_EQ(
        logs.count(
            Level::Warn,
            "Failed to request pair code: phone number is too short (must be at least 7 digits)"),
        1u);

    // With nothing outstanding the failure is reported, with the server's reason and back-off.
    client()->pair_code_state()->state.value = PairCodeState::Idle{};
    service->clear_iq_rules();
    service->on_iq(
        "md", "set", IqAnswer::custom([](const Node& request) {
            return std::optional<Node>(mivo_test_service::stanzas::element(
                "iq",
                {{"from", mivo_test_service::stanzas::service_jid().to_string()},
                 {"id", *request.attr_text("id")},
                 {"type", "error"}},
                {mivo_test_service::stanzas::element(
                    "error", {{"code", "429"}, {"text", "rate-overlimit"}, {"backoff", "120"}})}));
        }));
    runtime->block_on(bot->request_pair_code(options()));
    const auto failed = events->last<corvana_core::event::PairingCodeFailed>();
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->reason);
    EXPECT_EQ(failed->reason->kind,
              corvana_core::event::PairCodeFailureReason::Kind::RateOverlimit);
    EXPECT_EQ(failed->backoff, std::optional<std::chrono::seconds>(120s));
}

}  // namespace
}  // namespace corvana
