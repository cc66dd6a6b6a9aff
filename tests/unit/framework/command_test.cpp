/*
 * Tests the argument readers and the answer helpers of a command call. Each test builds a call
 * whose answer callback records every (ok, text) pair into an Answers. It then reads arguments, or
 * answers the call, and checks both the returned Result and the recorded pairs. Readers return
 * either the value or an error text naming the type or key problem. The answer helpers let only
 * the first answer through, and copies of a call share that limit.
 */
#include "framework/command.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Records answers in the order they arrive, so a test can check how many times a call was answered
// and with what.
struct Answers {
    std::vector<std::pair<bool, std::string>> got;
};

// The callback captures `a` by reference, so the Answers must outlive the returned call and every
// copy of it.
CommandCall make_call(const std::string& name, Json args, Answers& a) {
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window_label = "main";
    c.answer = [&a](bool ok, std::string text) { a.got.emplace_back(ok, std::move(text)); };
    return c;
}

struct ArgCase {
    const char* args_json;
    const char* expected;  // the value's text, or the failure reason
    bool ok;
};

// Only JSON integers from 0 to 255 pass. Integers outside that range fail "by value". Every other
// JSON type fails "by type", and that includes whole-valued floats such as 45.0. Keys are matched
// case-sensitively: "K" does not supply "k", so it gets the same missing-key text as an empty
// object.
TEST(CommandArg, U8) {
    const ArgCase cases[] = {
        {R"({"k":0})", "0", true},
        {R"({"k":50})", "50", true},
        {R"({"k":255})", "255", true},
        {R"({"k":256})", "invalid value: integer `256`, expected u8", false},
        {R"({"k":-1})", "invalid value: integer `-1`, expected u8", false},
        {R"({"k":45.5})", "invalid type: floating point `45.5`, expected u8", false},
        {R"({"k":45.0})", "invalid type: floating point `45.0`, expected u8", false},
        {R"({"k":"45"})", "invalid type: string \"45\", expected u8", false},
        {R"({"k":true})", "invalid type: boolean `true`, expected u8", false},
        {R"({"k":null})", "invalid type: null, expected u8", false},
        {R"({"k":[1]})", "invalid type: sequence, expected u8", false},
        {R"({"k":{}})", "invalid type: map, expected u8", false},
        {R"({"K":5})", "command cmd_x missing required key k", false},
        {R"({})", "command cmd_x missing required key k", false},
    };
    for (const auto& c : cases) {
        Answers a;
        auto call = make_call("cmd_x", Json::parse(c.args_json), a);
        auto r = command_arg_u8(call, "k");
        ASSERT_EQ(r.ok(), c.ok) << c.args_json;
        // A success is compared through std::to_string of the read number, so 255 must come back
        // as the text "255".
        if (c.ok)
            EXPECT_EQ(std::to_string(*r), c.expected) << c.args_json;
        else
            EXPECT_EQ(r.error(), c.expected) << c.args_json;
    }
}

// A text argument accepts the empty string. Neither reader converts between types: the string
// "true" is not a boolean, and 7 is neither text nor boolean.
TEST(CommandArg, TextAndBool) {
    Answers a;
    auto call = make_call("update_power_settings",
                          Json::parse(R"({"powerAction":"sleep","n":7,"b":false,"s":"true","empty":""})"), a);
    EXPECT_EQ(*command_arg_text(call, "powerAction"), "sleep");
    EXPECT_EQ(*command_arg_text(call, "empty"), "");
    EXPECT_EQ(command_arg_text(call, "n").error(), "invalid type: integer `7`, expected a string");
    EXPECT_EQ(command_arg_text(call, "b").error(), "invalid type: boolean `false`, expected a string");
    EXPECT_EQ(command_arg_text(call, "action").error(), "command update_power_settings missing required key action");
    EXPECT_EQ(*command_arg_bool(call, "b"), false);
    EXPECT_EQ(command_arg_bool(call, "s").error(), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(command_arg_bool(call, "n").error(), "invalid type: integer `7`, expected a boolean");
    EXPECT_EQ(command_arg_bool(call, "autoStartEnabled").error(),
              "command update_power_settings missing required key autoStartEnabled");
}

// When the arguments are an array rather than an object, every key counts as missing. The reader
// gives the missing-key text, not a type error.
TEST(CommandArg, ArgumentsThatAreNotAnObjectMissEveryKey) {
    Answers a;
    auto call = make_call("execute_power_action", Json::parse("[1,2]"), a);
    EXPECT_EQ(command_arg_text(call, "action").error(), "command execute_power_action missing required key action");
}

// reject_command prefixes the reason with the key and the command name. It sends the whole message
// as a JSON string, so the test parses it back to get the plain text.
TEST(CommandAnswer, RejectCarriesTheInvalidArgsTextAsJsonString) {
    Answers a;
    auto call = make_call("execute_power_action", Json::object(), a);
    auto r = command_arg_text(call, "action");
    reject_command(call, "action", r.error());
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_FALSE(a.got[0].first);
    EXPECT_EQ(Json::parse(a.got[0].second).get<std::string>(),
              "invalid args `action` for command `execute_power_action`: command execute_power_action missing "
              "required key action");
}

// Only the first answer reaches the callback. A later respond_command or decline_command is
// dropped, and the call is marked answered. A success sends the value serialized as JSON. A
// failure sends its error as a JSON string, with the non-ASCII text kept as raw characters inside
// the quotes.
TEST(CommandAnswer, RespondValueOrFailureExactlyOnce) {
    Answers a;
    auto call = make_call("get_default_ups_config", Json::object(), a);
    respond_command(call, Result<Json>(Json::parse(R"({"scan_interval":10})")));
    respond_command(call, Result<Json>(make_error("second answer")));
    decline_command(call);
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_TRUE(a.got[0].first);
    EXPECT_EQ(a.got[0].second, R"({"scan_interval":10})");
    EXPECT_TRUE(*call.answered);

    Answers b;
    auto failing = make_call("cancel_countdown", Json::object(), b);
    respond_command(failing, Result<Json>(make_error("无法取消倒计时")));
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_FALSE(b.got[0].first);
    EXPECT_EQ(b.got[0].second, "\"无法取消倒计时\"");
}

// The not-found text carries the command name exactly as given, including its capital letter and
// trailing space.
TEST(CommandAnswer, DeclineRejectsWithNotFound) {
    Answers a;
    auto call = make_call("Get_ups_devices ", Json::object(), a);
    decline_command(call);
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_FALSE(a.got[0].first);
    EXPECT_EQ(Json::parse(a.got[0].second).get<std::string>(), "Command Get_ups_devices  not found");
}

// The answered flag is shared between copies, so the copy's answer blocks the original's. A
// default-constructed Json is sent as "null".
TEST(CommandAnswer, CopiesShareTheAnsweredFlag) {
    Answers a;
    auto call = make_call("show_window", Json::object(), a);
    CommandCall copy = call;
    respond_command(copy, Result<Json>(Json()));
    respond_command(call, Result<Json>(Json()));
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].second, "null");
}

}  // namespace
}  // namespace nuvra
