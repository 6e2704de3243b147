#include <gtest/gtest.h>

#include "corvana_core/iq/mex.hpp"
#include "corvana_core/iq/mex_operations.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
namespace mex = corvana_core::mex;
using Level = corvana_runtime::log::Level;

const mex::MexRequest request{"RvWebMexJoinNewsletterJobMutation", "24404358912487870",
                              {'{', '"', 'v', 'a', 'r', 'i', 'a', 'b', 'l', 'e', 's', '"', ':', '{', '}', '}'}};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

Node answer(std::string_view json) {
    return NodeBuilder("iq").attr("type", "result").child(NodeBuilder("result").bytes(bytes_of(json)).build()).build();
}

TEST(MexQuery, OneQueryChildWithTheBody) {
    corvana_core::InfoQuery q = mex::build_query_iq(request);
    EXPECT_EQ(q.namespace_, "w:mex");
    EXPECT_EQ(q.query_type, corvana_core::InfoQueryType::Get);
    EXPECT_EQ(q.to, corvana_binary::Jid("", corvana_binary::JidServer::Pn));
    EXPECT_FALSE(q.id);
    EXPECT_FALSE(q.timeout);
    EXPECT_FALSE(q.target);
    ASSERT_EQ(q.content->nodes()->size(), 1u);
    const Node& query = q.content->nodes()->at(0);
    EXPECT_EQ(query.tag.view(), "query");
    ASSERT_EQ(query.attrs.size(), 1u);
    EXPECT_EQ(query.attr_text("query_id"), "24404358912487870");
    EXPECT_EQ(*query.content->bytes(), request.body);

    mex::MexRequest empty = request;
    empty.body.clear();
    const Node empty_query = mex::build_query_iq(empty).content->nodes()->at(0);
    ASSERT_TRUE(empty_query.content && empty_query.content->bytes());
    EXPECT_TRUE(empty_query.content->bytes()->empty());
}

TEST(MexAnswer, Successes) {
    struct Case {
        std::string_view json;
        bool has_data;
    };
    const Case cases[] = {
        {R"({"data":{"x":1},"errors":[]})", true},
        {R"({"data":{"x":1},"errors":null})", true},
        {R"({"data":null})", false},
        {R"( {"unknown":[1,{"a":2}],"data":{"k":{"deep":true}}} )", true},
        {R"([{"x":1},null])", true},  // the array form
        {"{}\n\t\r ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = mex::parse_response(request, answer(c.json).as_ref());
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(read->data.has_value(), c.has_data);
    }
    auto kept = mex::parse_response(request, answer(R"({"data":{"k":{"deep":true},"other":2}})").as_ref());
    ASSERT_TRUE(kept.has_value());
    EXPECT_NE(kept->data->find_path({"k", "deep"}), nullptr);
    EXPECT_NE(kept->data->find("other"), nullptr);
}

TEST(MexAnswer, TextContentAndFirstResultOnly) {
    Node text = NodeBuilder("iq").child(NodeBuilder("result").string_content(R"({"data":1})").build()).build();
    EXPECT_TRUE(mex::parse_response(request, text.as_ref()).has_value());
    Node two = NodeBuilder("iq")
                   .children({NodeBuilder("result").bytes(bytes_of(R"({"data":1})")).build(),
                              NodeBuilder("result").bytes(bytes_of("broken")).build()})
                   .build();
    EXPECT_TRUE(mex::parse_response(request, two.as_ref()).has_value());
}

TEST(MexAnswer, ShapeFailures) {
    struct Case {
        Node node;
        std::string_view error;
    };
    Case cases[] = {
        {NodeBuilder("iq").build(), "Missing <result> node in MEX response"},
        {NodeBuilder("iq").child(NodeBuilder("other").child(NodeBuilder("result").build()).build()).build(),
         "Missing <result> node in MEX response"},
        {NodeBuilder("iq").child(NodeBuilder("result").build()).build(), "MEX result node content is not binary or string"},
        {NodeBuilder("iq").child(NodeBuilder("result").child(NodeBuilder("x").build()).build()).build(),
         "MEX result node content is not binary or string"},
    };
    for (const Case& c : cases) EXPECT_EQ(mex::parse_response(request, c.node.as_ref()).error().to_string(), c.error);
}

TEST(MexAnswer, JsonFailuresCarryTheReadersError) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string_view documents[] = {
        "",
        R"({"data":1} x)",
        R"({"errors":[{"message":"m","extensions":{"error_code":2147483648}}]})",
        R"({"errors":[{"extensions":{}}]})",
        R"({"data":1,"data":2})",
        R"([1])",
        R"({"errors":[["m"]]})",
        R"({"errors":{}})",
        deep,
        R"({"data":)" "\xff" R"(})",
    };
    for (std::string_view json : documents) {
        SCOPED_TRACE(json.substr(0, 40));
        auto read = mex::parse_response(request, answer(json).as_ref());
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().find<corvana_json::Error>(), nullptr);
        EXPECT_EQ(read.error().find<mex::MexFatalError>(), nullptr);
    }
    auto shape = mex::parse_response(request, answer(R"({"errors":[["m"]]})").as_ref());
    EXPECT_NE(shape.error().to_string().find("struct MexGraphQLError with 2 elements"), std::string::npos)
        << shape.error().to_string();
    auto top = mex::parse_response(request, answer(R"([null,null,null])").as_ref());
    EXPECT_NE(top.error().to_string().find("struct MexResponse with 2 elements"), std::string::npos);
}

TEST(MexAnswer, ChoosesOneError) {
    struct Case {
        const char* what;
        std::string_view json;
        std::int32_t code;
        std::string_view message;
    };
    const Case cases[] = {
        {"summary wins", R"({"errors":[{"message":"A"},{"message":"B","extensions":{"error_code":404}},{"message":"C","extensions":{"is_summary":true}}]})", 500, "C"},
        {"summary with a code", R"({"errors":[{"message":"A"},{"message":"B","extensions":{"is_summary":true,"error_code":404}}]})", 404, "B"},
        {"then the first with a code", R"({"errors":[{"message":"A","extensions":{"is_summary":false,"error_code":400}},{"message":"B"}]})", 400, "A"},
        {"second has the code", R"({"errors":[{"message":"A"},{"message":"B","extensions":{"error_code":7}}]})", 7, "B"},
        {"else the first", R"({"errors":[{"message":"A"},{"message":"B"}]})", 500, "A"},
        {"data is dropped", R"({"data":{"a":1},"errors":[{"message":"x","extensions":null}]})", 500, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = mex::parse_response(request, answer(c.json).as_ref());
        ASSERT_FALSE(read.has_value());
        const auto* fatal = read.error().find<mex::MexFatalError>();
        ASSERT_NE(fatal, nullptr) << read.error().to_string();
        EXPECT_EQ(fatal->query, request.name);
        EXPECT_EQ(fatal->code, c.code);
        EXPECT_EQ(fatal->message, c.message);
    }
}

TEST(MexAnswer, StalePersistedIdWarning) {
    struct Case {
        std::string_view message;
        bool warned;
    };
    const Case cases[] = {
        {"PERSISTED QUERY not known", true}, {"Document Not Found", true}, {"bad doc_id", true},
        {"PersistedQuery", true},            {"Unknown Query x", true},    {"short", false},
        {"persisted_query", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mivo_test_service::LogCapture logs;
        const std::string json = R"({"errors":[{"message":")" + std::string(c.message) + R"("}]})";
        auto read = mex::parse_response(request, answer(json).as_ref());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().to_string(),
                  "MEX fatal error (query=RvWebMexJoinNewsletterJobMutation, code=500): " + std::string(c.message));
        const std::string warning = "MEX query 'RvWebMexJoinNewsletterJobMutation' (doc_id=24404358912487870) looks like a "
                                    "stale persisted-query id: " + std::string(c.message) +
                                    ". Refresh corvana_core::iq::mex_operations from the latest web client bundle.";
        EXPECT_EQ(logs.count(Level::Warn, warning), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(logs.records().at(0).target, "Mex");
        }
    }
}

TEST(MexFatalError, Texts) {
    mex::MexFatalError e{"Q", -3, "boom \"x\""};
    EXPECT_EQ(e.to_string(), "MEX fatal error (query=Q, code=-3): boom \"x\"");
    EXPECT_EQ(e.debug_string(), R"(MexFatalError { query: "Q", code: -3, message: "boom \"x\"" })");
}

TEST(MexOperations, Catalogue) {
    namespace ops = corvana_core::iq::mex_operations;
    for (const auto* op : ops::all) {
        EXPECT_FALSE(op->name.empty());
        EXPECT_TRUE(std::ranges::all_of(op->doc_id, [](char c) { return c >= '0' && c <= '9'; })) << op->name;
        EXPECT_GE(op->variable_count, 1u);
    }
    EXPECT_EQ(ops::fetch_all_subgroups.variables[2], "sub_group_hint_id");
}

}  // namespace
