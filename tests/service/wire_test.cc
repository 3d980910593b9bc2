/*
 * Checks the fixed-width field helpers of the service wire format. pad_field cuts or fills text to
 * a width, with zero bytes by default or spaces on request. field_text reads a field back up to
 * its first zero byte. reply_code_field writes a reply code as decimal text in eight bytes.
 */
#include "service/exchange/wire.h"

#include <gtest/gtest.h>

namespace service {

namespace {

TEST(ServiceWire, PadsAndReadsBackFieldText) {
  struct Case {
    std::string content;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"0.1.0", VersionWidth, std::string("0.1.0") + std::string(11, '\0')},
      {"", ReplyCodeWidth, std::string(8, '\0')},
      {"12345678", ReplyCodeWidth, "12345678"},
      {"toolong", 3, "too"},
  };
  for (const Case& c : cases) {
    std::string field = pad_field(c.content, c.width);
    EXPECT_EQ(field, c.want) << c.content;
    EXPECT_EQ(field.size(), c.width) << c.content;
    // The expected read-back is the text before the first zero byte; "12345678" has none, so npos
    // makes substr keep it whole.
    EXPECT_EQ(field_text(field), c.want.substr(0, c.want.find('\0'))) << c.content;
  }
}

TEST(ServiceWire, AFieldShownAsItArrivesIsPaddedWithSpaces) {
  struct Case {
    std::string content;
    Fill fill;
    std::string want;
  } cases[] = {
      {"99", Fill::Spaces, "99" + std::string(14, ' ')},
      {"", Fill::Spaces, std::string(16, ' ')},
      {"1000000000000", Fill::Spaces, "1000000000000   "},
      {"99", Fill::Zeros, "99" + std::string(14, '\0')},
  };
  for (const Case& c : cases) {
    // Every expected text is 16 bytes: "1000000000000" is 13 characters plus 3 spaces.
    EXPECT_EQ(pad_field(c.content, RemainingWidth, c.fill), c.want) << c.content;
  }
}

TEST(ServiceWire, ReplyCodesAreDecimalTextInEightBytes) {
  EXPECT_EQ(reply_code_field(ReplyAccepted), std::string("0") + std::string(7, '\0'));
  EXPECT_EQ(reply_code_field(ReplyNoSolvesLeft), std::string("3") + std::string(7, '\0'));
  // A negative code keeps its sign: "-12" takes three bytes, then five zeros.
  EXPECT_EQ(reply_code_field(-12), std::string("-12") + std::string(5, '\0'));
}

}  // namespace

}  // namespace service
