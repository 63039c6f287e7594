// The text of members and elements of JSON messages, exactly as written.

#include "mcp/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pos::mcp {
namespace {

TEST(JsonTextTest, MemberText) {
  const struct {
    std::string text;
    std::string key;
    std::optional<std::string> member;
  } cases[] = {
      {R"({"id":18446744073709551616})", "id", "18446744073709551616"},
      {R"( { "a" : 1 , "id" : -1.50e+3 } )", "id", "-1.50e+3"},
      {R"({"id":"x\"}\\","b":2})", "id", R"("x\"}\\")"},
      {R"({"b":{"id":1,"c":"{["},"id":[1,{"id":2}],"d":true})", "id", R"([1,{"id":2}])"},
      {R"({"b":{"id":1}})", "id", std::nullopt},
      {R"({"\u0069\u0064":null})", "id", "null"},
      {R"({"i\"d":1,"id\\":2})", "id", std::nullopt},
      {R"({"id":1,"id":{}})", "id", "{}"},
      {R"({})", "id", std::nullopt},
      {R"(["id",1])", "id", std::nullopt},
      {R"("id")", "id", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto member = member_text(c.text, c.key);
    EXPECT_EQ(member ? std::optional<std::string>(*member) : std::nullopt, c.member);
  }
}

TEST(JsonTextTest, ElementTexts) {
  const struct {
    std::string text;
    std::vector<std::string> elements;
  } cases[] = {
      {"[]", {}},
      {" [ ] ", {}},
      {R"([1, "a,]" ,{"b":[2,3]},[],-0.0e1 ,null])",
       {"1", R"("a,]")", R"({"b":[2,3]})", "[]", "-0.0e1", "null"}},
      {R"({"a":1})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto elements = element_texts(c.text);
    EXPECT_EQ(std::vector<std::string>(elements.begin(), elements.end()), c.elements);
  }
}

}  // namespace
}  // namespace pos::mcp
