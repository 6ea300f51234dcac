#include "plugins/analytics/email_normalization.h"

#include <gtest/gtest.h>

#include <string>

namespace plugins::analytics {
namespace {

// Test domains, so that the alias step is exercised whatever the plugin's own values are.
constexpr MailDomains kDomains{"@mail.test", "@othermail.test"};

struct NormalizationCase {
  const char* address;
  const char* normal;
};

class EmailNormalizationTest : public ::testing::TestWithParam<NormalizationCase> {};

TEST_P(EmailNormalizationTest, Normalizes) {
  EXPECT_EQ(normalizeEmailForHashing(GetParam().address, kDomains), GetParam().normal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmailNormalizationTest,
    ::testing::Values(
        // The canonical domain folds dots, case and the look-alike characters.
        NormalizationCase{"john.doe@mail.test", "johndoe@mail.test"},
        NormalizationCase{"J.O.H.N.DOE@MAIL.TEST", "johndoe@mail.test"},
        NormalizationCase{"bi11@mail.test", "blll@mail.test"},
        NormalizationCase{"r0b2y5@mail.test", "robzys@mail.test"},
        NormalizationCase{"I.L.1@Mail.Test", "lll@mail.test"},
        // The alias domain moves to the canonical one and is folded the same way.
        NormalizationCase{"John.Doe@OtherMail.test", "johndoe@mail.test"},
        // A "+" tag stays.
        NormalizationCase{"a.b+News.5@mail.test", "ab+newss@mail.test"},
        // A domain that merely ends in the same letters is another domain.
        NormalizationCase{"John.Doe@gomail.test", "john.doe@gomail.test"},
        NormalizationCase{"John.Doe@x.othermail.test", "john.doe@x.othermail.test"},
        // Other domains are only lower-cased.
        NormalizationCase{"Jo.Hn5+Tag@Example.ORG", "jo.hn5+tag@example.org"},
        // Not an address the pattern admits: handled, not folded.
        NormalizationCase{"a@b@mail.test", "a@b@mail.test"}, NormalizationCase{"", ""}));

TEST(EmailNormalization, TheAddressesOfOnePersonShareOneForm) {
  const std::string normal = normalizeEmailForHashing("liz.ozzo5@mail.test", kDomains);
  for (const char* variant : {"LIZ.OZZO5@MAIL.TEST", "l1z.0zz05@othermail.test",
                              "iiz.o22os@mail.test", "l.i.z.o.z.z.o.s@OtherMail.Test"}) {
    EXPECT_EQ(normalizeEmailForHashing(variant, kDomains), normal) << variant;
  }
}

TEST(EmailNormalization, ThePluginFoldsItsCanonicalAndAliasDomains) {
  EXPECT_EQ(normalizeEmailForHashing("Jo.Hn5@GMail.com"), "johns@gmail.com");
  EXPECT_EQ(normalizeEmailForHashing("jo.hn5@GOOGLEMAIL.COM"), "johns@gmail.com");
  EXPECT_EQ(normalizeEmailForHashing("Jo.Hn5@mail.com"), "jo.hn5@mail.com");
  // Only the whole domain counts: a longer one that ends in the same letters stays as it is.
  EXPECT_EQ(normalizeEmailForHashing("jo.hn5@xgooglemail.com"), "jo.hn5@xgooglemail.com");
}

}  // namespace
}  // namespace plugins::analytics
