#include "updater/rollout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "updater/signature.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

// The identity that writes `number` in 64 hexadecimal digits.
std::string identity_of(unsigned number) {
  std::string text(64, '0');
  constexpr char k_digits[] = "0123456789abcdef";
  for (std::size_t i = 64; number != 0; number >>= 4) text[--i] = k_digits[number & 0xf];
  return text;
}

class RolloutTest : public ::testing::Test {
 protected:
  void write_identity(const std::string& text) {
    std::ofstream out(identity_file, std::ios::binary | std::ios::trunc);
    out << text;
  }

  test::TempDir dir;
  const fs::path executable = dir.path() / "zenthoria-pos";
  const fs::path identity_file = dir.path() / ".update.id";
};

TEST_F(RolloutTest, BucketKnownAnswers) {
  // Computed outside this code: the first 16 hexadecimal digits of
  // `printf '%s\n%s' IDENTITY VERSION | sha256sum`, as a number, modulo 100.
  struct Case {
    std::string identity;
    const char* version;
    unsigned bucket;
  };
  const std::string zeros(64, '0');
  const std::string fs(64, 'f');
  const Case cases[] = {
      {zeros, "0.2.0", 67},
      {zeros, "v0.2.0", 52},  // the text as the notice carries it
      {zeros, "0.3.0", 51},
      {fs, "0.2.0", 15},
      {fs, "0.3.0", 89},
      {identity_of(0x41), "0.2.0", 0},
      {identity_of(0x108), "0.2.0", 49},
      {identity_of(0x1), "0.2.0", 50},
      {identity_of(0xa), "0.2.0", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity + " " + c.version);
    EXPECT_EQ(rollout_bucket(c.identity, c.version), c.bucket);
  }
}

TEST_F(RolloutTest, AdmitsTheFoldersBelowThePercentage) {
  struct Case {
    unsigned identity;  // of bucket 0, 49, 50 or 99 for "0.2.0"
    unsigned percent;
    bool admitted;
  };
  const Case cases[] = {
      {0x41, 0, false},  {0x41, 1, true},    {0x41, 50, true},  {0x41, 100, true},
      {0x108, 1, false}, {0x108, 49, false}, {0x108, 50, true}, {0x108, 99, true},
      {0x1, 50, false},  {0x1, 51, true},    {0x1, 99, true},   {0xa, 1, false},
      {0xa, 50, false},  {0xa, 99, false},   {0xa, 100, true},  {0xa, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.identity) + " at " + std::to_string(c.percent) + " %");
    write_identity(identity_of(c.identity) + "\n");
    for (int again = 0; again < 2; ++again) {  // the same answer every time
      const auto admitted = rollout_admits(executable, "0.2.0", c.percent);
      ASSERT_TRUE(admitted) << admitted.error();
      EXPECT_EQ(*admitted, c.admitted);
    }
    EXPECT_EQ(test::read_file(identity_file), identity_of(c.identity) + "\n");
  }
}

TEST_F(RolloutTest, AllOrNothingNeedsNoIdentity) {
  for (const unsigned percent : {0u, 100u}) {
    const auto admitted = rollout_admits(executable, "0.2.0", percent);
    ASSERT_TRUE(admitted);
    EXPECT_EQ(*admitted, percent == 100);
  }
  EXPECT_FALSE(fs::exists(identity_file));
}

TEST_F(RolloutTest, IdentityIsMadeOnceAndMadeAgainWhenDamaged) {
  const auto made = installation_identity(executable);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos) << *made;
  EXPECT_EQ(test::read_file(identity_file), *made + "\n");
  EXPECT_EQ(installation_identity(executable).value(), *made);

  // What a power cut or a careless hand can leave: each is replaced by a new identity.
  const std::string damaged[] = {"",
                                 made->substr(0, 10),
                                 *made + "0\n",
                                 std::string(64, 'F') + "\n",
                                 std::string(64, 'g') + "\n",
                                 std::string(64, '\0')};
  std::set<std::string> seen{*made};
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    write_identity(text);
    const auto again = installation_identity(executable);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(seen.insert(*again).second) << "a new identity each time";
    EXPECT_EQ(test::read_file(identity_file), *again + "\n");
  }
}

TEST_F(RolloutTest, IdentityThatCannotBeWrittenIsReported) {
  fs::create_directory(identity_file);  // the name taken by a folder
  const auto made = installation_identity(executable);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Cannot make the installation identity " +
                                       identity_file.string() + ": "))
      << made.error();
  const auto admitted = rollout_admits(executable, "0.2.0", 50);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error(), made.error());
}

TEST_F(RolloutTest, APopulationTakesAboutTheStatedShare) {
  // Identities as the system's random source makes them are uniform; digests of numbers
  // stand in for them here, so that the test is the same on every run.
  std::vector<std::string> population;
  for (int n = 0; n < 4000; ++n) population.push_back(sha256_hex(std::to_string(n)));
  const auto admitted = [&](std::string_view version, unsigned percent) {
    std::set<std::size_t> in;
    for (std::size_t i = 0; i < population.size(); ++i) {
      if (rollout_bucket(population[i], version) < percent) in.insert(i);
    }
    return in;
  };
  std::set<std::size_t> before;
  for (const unsigned percent : {1u, 5u, 25u, 50u, 99u}) {
    SCOPED_TRACE(percent);
    const std::set<std::size_t> in = admitted("0.2.0", percent);
    const double share = 100.0 * static_cast<double>(in.size()) / 4000.0;
    EXPECT_NEAR(share, percent, 1.5);
    // Raising the percentage keeps every counter that was in.
    for (const std::size_t i : before) EXPECT_TRUE(in.contains(i)) << i;
    before = in;
  }
  // The first shops of one release are mostly not the first of the next.
  const std::set<std::size_t> first = admitted("0.2.0", 10);
  std::size_t also_first_next = 0;
  for (const std::size_t i : admitted("0.3.0", 10)) also_first_next += first.contains(i);
  EXPECT_LT(also_first_next, first.size() / 4);
}

}  // namespace
}  // namespace pos
