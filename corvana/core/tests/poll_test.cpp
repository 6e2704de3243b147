#include "corvana_core/poll/validate_creation.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvana_core::poll {
namespace {

using corvana_proto::PollCreationMessage;

std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= count; ++i) out.push_back("option " + std::to_string(i));
    return out;
}

TEST(PollValidateCreation, RefusalsInCheckOrder) {
    using Error = PollCreationError;
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::uint32_t selectable;
        bool quiz;
        std::size_t correct;
        Error error;
        std::string display;
        std::string debug;
    };
    const Case cases[] = {
        {"no options",
         {},
         1,
         false,
         0,
         {Error::TooFewOptions{}},
         "poll must have at least 2 options",
         "TooFewOptions"},
        {"one option",
         {"A"},
         1,
         false,
         0,
         {Error::TooFewOptions{}},
         "poll must have at least 2 options",
         "TooFewOptions"},
        {"13 options, count also wrong",
         numbered(13),
         0,
         false,
         0,
         {Error::TooManyOptions{}},
         "polls can have a maximum of 12 options",
         "TooManyOptions"},
        {"count 0",
         {"A", "B", "C"},
         0,
         false,
         0,
         {Error::SelectableCount{3, 0}},
         "selectable_count must be between 1 and 3 (got 0)",
         "SelectableCount { options: 3, got: 0 }"},
        {"count above the options",
         {"A", "B", "C"},
         4,
         false,
         0,
         {Error::SelectableCount{3, 4}},
         "selectable_count must be between 1 and 3 (got 4)",
         "SelectableCount { options: 3, got: 4 }"},
        {"duplicate",
         {"Yes", "No", "Yes"},
         1,
         false,
         0,
         {Error::DuplicateOption{"Yes"}},
         "duplicate option name: Yes",
         "DuplicateOption(\"Yes\")"},
        {"duplicate before a bad quiz index",
         {"Yes", "Yes"},
         1,
         true,
         5,
         {Error::DuplicateOption{"Yes"}},
         "duplicate option name: Yes",
         "DuplicateOption(\"Yes\")"},
        {"quiz index out of range",
         {"A", "B"},
         1,
         true,
         2,
         {Error::CorrectIndexOutOfRange{2, 2}},
         "correct_index 2 out of range (poll has 2 options)",
         "CorrectIndexOutOfRange { index: 2, options: 2 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto poll = validate_creation("Q?", c.options, c.selectable, c.quiz, c.correct);
        ASSERT_FALSE(poll);
        EXPECT_EQ(poll.error(), c.error);
        EXPECT_EQ(poll.error().to_string(), c.display);
        EXPECT_EQ(fmt::format("{}", poll.error()), c.display);
        EXPECT_EQ(fmt::format("{:?}", poll.error()), c.debug);
        EXPECT_FALSE(corvana_runtime::ErrorRef(poll.error()).source());
    }
}

TEST(PollValidateCreation, AcceptedInputs) {
    struct Case {
        std::string name;
        std::string question;
        std::vector<std::string> options;
        std::uint32_t selectable;
        bool quiz;
        std::size_t correct;
    };
    const Case cases[] = {
        {"two options", "Lunch?", {"A", "B"}, 1, false, 0},
        {"12 options, all selectable", "Pick", numbered(12), 12, false, 0},
        {"case and spaces make options differ", "Q", {"Yes", "yes", "yes "}, 2, false, 0},
        {"an out-of-range index without the quiz flag is ignored", "Q", {"A", "B"}, 1, false, 2},
        {"empty question", "", {"A", "B"}, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto poll = validate_creation(c.question, c.options, c.selectable, c.quiz, c.correct);
        ASSERT_TRUE(poll) << poll.error().to_string();

        PollCreationMessage expected;
        expected.name = c.question;
        for (const auto& option : c.options) expected.options.emplace_back().option_name = option;
        expected.selectable_options_count = c.selectable;
        expected.poll_content_type = PollCreationMessage::PollContentType::TEXT;
        EXPECT_EQ(*poll, expected);
    }
}

TEST(PollValidateCreation, QuizCarriesTheCorrectAnswerWithItsDigest) {
    const std::vector<std::string> options = {"abc", "Other"};
    auto poll = validate_creation("Quiz", options, 1, true, 0);
    ASSERT_TRUE(poll) << poll.error().to_string();
    EXPECT_EQ(poll->poll_type, PollCreationMessage::PollType::QUIZ);
    ASSERT_TRUE(poll->correct_answer);
    EXPECT_EQ(poll->correct_answer->option_name, "abc");
    EXPECT_EQ(poll->correct_answer->option_hash,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(poll->options.size(), 2u);
    for (const auto& option : poll->options) EXPECT_FALSE(option.option_hash);
    EXPECT_FALSE(poll->enc_key);
    EXPECT_FALSE(poll->end_time);
    EXPECT_FALSE(poll->hide_participant_name);
    EXPECT_FALSE(poll->allow_add_option);
}

}  // namespace
}  // namespace corvana_core::poll
