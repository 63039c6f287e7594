#include "mcp/json_schema.hpp"

#include <gtest/gtest.h>

namespace pos::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonSchemaTest, NamesTheFirstProblem) {
  const ordered_json schema = ordered_json::parse(R"json({
    "type": "object",
    "properties": {
      "items": {
        "type": "array",
        "items": {
          "type": "object",
          "properties": {
            "barcode": {"type": "string"},
            "quantity": {"type": "number", "exclusiveMinimum": 0, "default": 1}
          },
          "required": ["barcode"],
          "additionalProperties": false
        }
      },
      "paper_width": {"type": "integer", "enum": [58, 80]},
      "cost": {"type": "number", "minimum": 0},
      "payout": {"type": ["number", "null"]},
      "note": {"description": "anything goes"}
    },
    "required": ["items"],
    "additionalProperties": false
  })json");
  const struct {
    const char* value;
    std::optional<std::string> problem;
  } cases[] = {
      {R"({"items": []})", std::nullopt},
      {R"({"items": [{"barcode": "1"}, {"barcode": "2", "quantity": 0.5}]})", std::nullopt},
      {R"({"items": [], "paper_width": 58, "cost": 0, "payout": null, "note": [1]})", std::nullopt},
      {R"({"items": [], "paper_width": 80.0})", std::nullopt},
      {R"([])", "the arguments must be an object"},
      {R"({})", "items is required"},
      {R"({"items": {}})", "items must be an array"},
      {R"({"items": [5]})", "items[0] must be an object"},
      {R"({"items": [{"barcode": "1"}, {"quantity": 1}]})", "items[1].barcode is required"},
      {R"({"items": [{"barcode": 1}]})", "items[0].barcode must be a string"},
      {R"({"items": [{"barcode": "1", "quantity": "2"}]})", "items[0].quantity must be a number"},
      {R"({"items": [{"barcode": "1", "quantity": 0}]})",
       "items[0].quantity must be greater than 0"},
      {R"({"items": [{"barcode": "1", "qty": 1}]})", "items[0].qty is not a known argument"},
      {R"({"items": [], "paper_width": 57})", "paper_width must be one of 58, 80"},
      {R"({"items": [], "paper_width": 58.5})", "paper_width must be an integer"},
      {R"({"items": [], "paper_width": "58"})", "paper_width must be an integer"},
      {R"({"items": [], "cost": -0.01})", "cost must be at least 0"},
      {R"({"items": [], "payout": "1"})", "payout must be a number or null"},
      {R"({"items": [], "extra": true})", "extra is not a known argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(check_against_schema(schema, json::parse(c.value), ""), c.problem);
  }
}

}  // namespace
}  // namespace pos::mcp
