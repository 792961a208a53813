/*
 * Exercises the argument readers of the page-command layer and the answer encoders.
 * read_command_arg and its typed wrappers take one key from an invocation's body and return either
 * the value or a rejection text. Every rejection starts with a prefix naming the key and the
 * command, then says what was found. Only a JSON object body can supply a key, and a raw byte body
 * is refused for every kind. The encode_* helpers turn answers into JSON text.
 */
#include "src/shell/command_args.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

using webshell::InvokeBody;
using webshell::Json;
using webshell::PageInvocation;
using webshell::RawBody;

// Only the body varies here; the call has a null shell handle and no reply channel, and the
// readers run without either.
PageInvocation call_with(InvokeBody body) {
  return PageInvocation("desktop_set_unread", std::move(body), webshell::ShellHandle(nullptr), "main", "main",
                        "https://quorvella.ru/chat", nullptr);
}

// Folds the result into one string a table can compare: either the error text or the marker
// "<accepted>", which equals no rejection and so makes a wrongly accepted value fail the check.
std::string rejection(const InvokeBody& body, std::string_view command, std::string_view key, ArgKind kind) {
  auto value = read_command_arg(call_with(body), command, key, kind);
  return value ? std::string("<accepted>") : value.error();
}

struct RejectCase {
  std::string args;  // JSON text
  ArgKind kind;
  std::string expected;
};

// Out-of-range integers (-1, 4294967296) are an "invalid value", while any other JSON type is an
// "invalid type". A float is refused even when whole, with 3.0 printed as `3`, and strings are
// quoted with their escapes kept.
TEST(CommandArgs, RejectionTextsNameKeyCommandAndWhatWasFound) {
  const std::string prefix = "invalid args `count` for command `desktop_set_unread`: ";
  const RejectCase cases[] = {
      {R"({})", ArgKind::U32, prefix + "command desktop_set_unread missing required key count"},
      {R"({"count": -1})", ArgKind::U32, prefix + "invalid value: integer `-1`, expected u32"},
      {R"({"count": 4294967296})", ArgKind::U32, prefix + "invalid value: integer `4294967296`, expected u32"},
      {R"({"count": 2.5})", ArgKind::U32, prefix + "invalid type: floating point `2.5`, expected u32"},
      {R"({"count": 1e21})", ArgKind::U32, prefix + "invalid type: floating point `1e21`, expected u32"},
      {R"({"count": 3.0})", ArgKind::U32, prefix + "invalid type: floating point `3`, expected u32"},
      {R"({"count": null})", ArgKind::U32, prefix + "invalid type: null, expected u32"},
      {R"({"count": "3"})", ArgKind::U32, prefix + "invalid type: string \"3\", expected u32"},
      {R"({"count": "a\"b\\c"})", ArgKind::U32, prefix + "invalid type: string \"a\\\"b\\\\c\", expected u32"},
      {R"({"count": true})", ArgKind::U32, prefix + "invalid type: boolean `true`, expected u32"},
      {R"({"count": [1]})", ArgKind::U32, prefix + "invalid type: sequence, expected u32"},
      {R"({"count": {"a": 1}})", ArgKind::U32, prefix + "invalid type: map, expected u32"},
      {R"({"count": 7})", ArgKind::Text, prefix + "invalid type: integer `7`, expected a string"},
      {R"({"count": 7})", ArgKind::OptionalText, prefix + "invalid type: integer `7`, expected a string"},
      {R"({"count": "true"})", ArgKind::Boolean, prefix + "invalid type: string \"true\", expected a boolean"},
      {R"({"count": null})", ArgKind::Boolean, prefix + "invalid type: null, expected a boolean"},
      // Only an object has keys.
      {R"([3])", ArgKind::U32, prefix + "command desktop_set_unread missing required key count"},
      {R"(3)", ArgKind::Text, prefix + "command desktop_set_unread missing required key count"},
      {R"(null)", ArgKind::Boolean, prefix + "command desktop_set_unread missing required key count"},
      // Keys are case-sensitive.
      {R"({"Count": 3})", ArgKind::U32, prefix + "command desktop_set_unread missing required key count"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejection(Json::parse(c.args), "desktop_set_unread", "count", c.kind), c.expected) << c.args;
  }
}

// OptionalText gets no pass here: a missing key is accepted for it, but a byte body is not.
TEST(CommandArgs, ByteBodyIsRejectedForEveryKindOptionalIncluded) {
  const std::string expected =
      "invalid args `count` for command `desktop_set_unread`: command desktop_set_unread expected a value for key "
      "count but the IPC call used a bytes payload";
  for (auto kind : {ArgKind::Text, ArgKind::OptionalText, ArgKind::Boolean, ArgKind::U32}) {
    EXPECT_EQ(rejection(RawBody{1, 2, 3}, "desktop_set_unread", "count", kind), expected);
  }
}

// The largest u32, an empty string and false all count as real values. For optional text, a null
// and an absent key both give nullopt, and keys the command does not ask for are ignored.
TEST(CommandArgs, AcceptedValues) {
  auto call = call_with(Json::parse(
      R"({"max": 4294967295, "zero": 0, "text": "", "flag": false, "none": null, "extra": 1, "opt": "x"})"));
  EXPECT_EQ(read_u32_arg(call, "c", "max"), 4294967295u);
  EXPECT_EQ(read_u32_arg(call, "c", "zero"), 0u);
  EXPECT_EQ(read_text_arg(call, "c", "text"), "");
  EXPECT_EQ(read_bool_arg(call, "c", "flag"), false);
  EXPECT_EQ(read_optional_text_arg(call, "c", "none").value(), std::nullopt);
  EXPECT_EQ(read_optional_text_arg(call, "c", "absent").value(), std::nullopt);
  EXPECT_EQ(read_optional_text_arg(call, "c", "opt").value(), std::optional<std::string>("x"));
}

// encode_text escapes quotes and control characters, so a newline becomes backslash followed by n.
TEST(CommandArgs, AnswerEncodings) {
  EXPECT_EQ(encode_null(), "null");
  EXPECT_EQ(encode_bool(true), "true");
  EXPECT_EQ(encode_bool(false), "false");
  EXPECT_EQ(encode_text("a\"b\n"), R"("a\"b\n")");
  // Text that is not UTF-8 still gives a valid JSON string.
  EXPECT_EQ(encode_text("\xff"), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace qv::shell
