#include "utils/title_case.h"

#include <gtest/gtest.h>

namespace {

TEST(TitleCase, UpperCasesTheFirstLetterOfEveryWord) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"getUser", "GetUser"},
      {"hello-world", "Hello-World"},
      {"get_user", "Get_user"},
      {"a.b:c/d", "A.B:C/D"},
      {"two words\there", "Two Words\tHere"},
      {"9lives x", "9lives X"},
      {"ALREADY", "ALREADY"},
      {"\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9-\xc3\x89t\xc3\xa9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utils::TitleCase(c.in), c.want) << c.in;
  EXPECT_EQ(utils::serverlessCfFunctionName("getUser"), "GetUserLambdaFunction");
  EXPECT_EQ(utils::serverlessCfFunctionName("hello-world"), "Hello-WorldLambdaFunction");
}

}  // namespace
