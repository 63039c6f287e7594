/*
 * Checks hex decoding, Ed25519 verification and SHA-256 against published answers and deliberately
 * damaged input. The RFC 8032 table supplies the known-good triples: one test verifies them as
 * they stand, and others change the case of the digits or damage one part at a time. Verification
 * results pass through one helper that turns them into text, so most tests compare whole error
 * messages and thereby pin which check refused the input. The Wycheproof vectors compare only
 * acceptance or refusal, since that file states no message texts.
 */
#include "updater/signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "updater/update_installer.hpp"

namespace pos {
namespace {

// All values are hexadecimal text. The key and the signature go to verify_ed25519_hex as they are,
// because it decodes them itself, while the message must first pass through bytes_from_hex.
struct KnownAnswer {
  const char* name;
  const char* public_key;
  const char* message_hex;
  const char* signature;
};

// RFC 8032, section 7.1 (Test Vectors for Ed25519), TEST 1, TEST 2 and TEST 3.
constexpr KnownAnswer k_rfc8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Bad hex in a test's own data is recorded as a failure and yields an empty string, so the error
// result is never dereferenced and the remaining cases still run.
std::string bytes_from_hex(std::string_view hex) {
  auto bytes = decode_hex(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes ? *bytes : std::string();
}

std::string to_hex(std::string_view bytes) {
  std::string hex;
  for (char byte : bytes) {
    static constexpr char k_digits[] = "0123456789abcdef";
    // Where char is signed, a byte such as 0xed would be negative and its shift would give a
    // negative index. As unsigned it splits into 0xe and 0xd, which gives "ed".
    const auto c = static_cast<unsigned char>(byte);
    hex.push_back(k_digits[c >> 4]);
    hex.push_back(k_digits[c & 0x0F]);
  }
  return hex;
}

// Gives success a text of its own, so that one EXPECT_EQ covers both outcomes and a surprise
// refusal prints its reason instead of just "false".
std::string error_of(const Result<void>& result) {
  return result ? std::string("<verified>") : result.error();
}

TEST(SignatureTest, Rfc8032VectorsVerify) {
  for (const KnownAnswer& v : k_rfc8032) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(
        error_of(verify_ed25519_hex(v.public_key, bytes_from_hex(v.message_hex), v.signature)),
        "<verified>");
  }
}

TEST(SignatureTest, UpperCaseHexIsAccepted) {
  std::string key = k_rfc8032[0].public_key;
  std::string signature = k_rfc8032[0].signature;
  // std::toupper is defined only for EOF and values an unsigned char can hold, hence the inner
  // cast. Digits pass through unchanged; only a to f become A to F.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of(verify_ed25519_hex(key, "", signature)), "<verified>");
}

// Each case starts from the valid TEST 2 triple and spoils one part, so the expected text belongs
// to exactly one check. Changing the wording of an error, or the order of the checks, in the
// verifier means changing this table too.
TEST(SignatureTest, FailuresNameTheFirstFailingCheck) {
  const std::string key = k_rfc8032[1].public_key;
  const std::string message = bytes_from_hex(k_rfc8032[1].message_hex);
  const std::string signature = k_rfc8032[1].signature;

  // S + L: the same value modulo the group order L, but not its canonical form.
  std::string s_plus_order = bytes_from_hex(signature);
  {
    const std::string order =
        bytes_from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // S is the second half of the signature, bytes 32 to 63, least significant byte first like the
    // order, so the carry runs upwards through the array. The first byte is 0x08 + 0xed = 0xf5
    // with no carry; the second is 0x5a + 0xd3 = 0x12d, which stores 0x2d and carries 1. Both
    // numbers are below 2^253, so the sum fits in 32 bytes and nothing is carried out at the end.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = static_cast<unsigned char>(s_plus_order[32 + i]) +
                           static_cast<unsigned char>(order[i]) + carry;
      s_plus_order[32 + i] = static_cast<char>(sum & 0xFF);
      carry = sum >> 8;
    }
  }
  const std::string identity = "01" + std::string(62, '0');  // the neutral point, order 1
  // A well-formed signature from TEST 3, made with another key over another message. Its R and S
  // pass the format checks, so only the final equation can refuse it.
  const std::string other_message_signature = k_rfc8032[2].signature;

  struct Case {
    const char* name;
    std::string key;
    std::string message;
    std::string signature;
    std::string error;
  };
  // The lengths are chosen to reach the intended check. Dropping one digit leaves 63, which the
  // hex decoder refuses, while dropping two leaves 62, which decodes to 31 bytes and fails on
  // length instead. Replacing a digit keeps the length even, so the invalid character is what gets
  // reported. The small-order R case swaps the first 64 digits and keeps S valid.
  const Case cases[] = {
      {"odd key length", key.substr(1), message, signature,
       "Invalid public key hex: odd number of hexadecimal digits (63)"},
      {"key not hex", std::string("g").append(key, 1), message, signature,
       "Invalid public key hex: invalid character at position 0"},
      {"key too short", key.substr(2), message, signature,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {"key too long", key + "00", message, signature,
       "Invalid Ed25519 public key length (must be 32 bytes)"},
      {"small-order key", identity, message, signature,
       "Invalid Ed25519 verifying key point: not the canonical encoding of a point of the "
       "prime-order subgroup"},
      {"non-canonical key (y = p)",
       "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", message, signature,
       "Invalid Ed25519 verifying key point: not the canonical encoding of a point of the "
       "prime-order subgroup"},
      {"signature not hex", key, message, signature.substr(0, 127) + "x",
       "Invalid signature hex: invalid character at position 127"},
      {"odd signature length", key, message, signature.substr(1),
       "Invalid signature hex: odd number of hexadecimal digits (127)"},
      {"signature of 126 digits", key, message, signature.substr(2),
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {"signature of 130 digits", key, message, signature + "00",
       "Invalid Ed25519 signature length (must be 64 bytes)"},
      {"non-canonical S", key, message, to_hex(s_plus_order),
       "Ed25519 cryptographic signature mismatch: S is not below the group order"},
      {"small-order R", key, message, identity + signature.substr(64),
       "Ed25519 cryptographic signature mismatch: R is not a point of the prime-order subgroup"},
      {"other message", key, message + "x", signature,
       "Ed25519 cryptographic signature mismatch: signature does not verify"},
      {"signature of another key", key, message, other_message_signature,
       "Ed25519 cryptographic signature mismatch: signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(verify_ed25519_hex(c.key, c.message, c.signature)), c.error);
  }
}

TEST(SignatureTest, DecodeHexIsStrict) {
  EXPECT_EQ(*decode_hex(""), "");
  // The length is given because the first byte is zero, which would otherwise end the literal and
  // leave an empty string. The input also mixes lower and upper case.
  EXPECT_EQ(*decode_hex("00ff7fA0"), std::string("\x00\xff\x7f\xa0", 4));
  EXPECT_EQ(decode_hex("abc").error(), "odd number of hexadecimal digits (3)");
  // This input and the next have four characters, an even number, so the length check cannot hide
  // the bad character: x is at index 1 here, the space at index 2 below.
  EXPECT_EQ(decode_hex("0x12").error(), "invalid character at position 1");
  EXPECT_EQ(decode_hex("12 3").error(), "invalid character at position 2");
}

TEST(SignatureTest, BuiltInKeyIsAValidPoint) {
  // Any signature fails against the built-in key, but at the signature, not at the key.
  EXPECT_EQ(UPDATE_VERIFY_KEY_HEX.size(), 64u);
  // The signature is TEST 1's, which is valid for the empty message under TEST 1's key. The
  // expectation would therefore also fail if the built-in key were ever that published test key.
  EXPECT_EQ(error_of(verify_ed25519_hex(UPDATE_VERIFY_KEY_HEX, "", k_rfc8032[0].signature)),
            "Ed25519 cryptographic signature mismatch: signature does not verify");
}

// Project Wycheproof's Ed25519 verification vectors (Apache-2.0; see data/README.md).
TEST(SignatureTest, WycheproofVectorsAgree) {
  std::ifstream in(std::string(POS_UPDATER_TEST_DATA) + "/wycheproof_ed25519_test.json");
  // Stops the test here, since parsing the empty text of an unopened file would throw and hide the
  // real cause.
  ASSERT_TRUE(in) << "missing test data";
  std::stringstream text;
  text << in.rdbuf();
  const auto document = nlohmann::json::parse(text.str());
  int checked = 0;
  for (const auto& group : document.at("testGroups")) {
    const std::string key = group.at("publicKey").at("pk");
    for (const auto& test : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()) + ": " +
                   test.at("comment").get<std::string>());
      // Any result other than "valid" counts as a required refusal.
      const bool expected = test.at("result") == "valid";
      // The signature is passed on undecoded, so vectors with a wrong length or an empty signature
      // are judged by the verifier and not by the test's helper.
      const auto result = verify_ed25519_hex(key, bytes_from_hex(test.at("msg").get<std::string>()),
                                             test.at("sig").get<std::string>());
      // error() is read only for a refusal, because a successful result holds no error.
      EXPECT_EQ(result.has_value(), expected) << (result ? "" : result.error());
      ++checked;
    }
  }
  // Compares with the total the file itself states, so a loop that skipped groups or tests cannot
  // pass unnoticed.
  EXPECT_EQ(checked, document.at("numberOfTests").get<int>());
}

// FIPS 180-4 SHA-256 examples (the NIST "abc", two-block and one-million-"a" messages)
// and the digest of the empty message.
TEST(Sha256HexTest, KnownAnswers) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Padding adds at least 9 bytes to a message. "abc" therefore fits one 64-byte block, while the
  // 56-character message needs 65 bytes and spills into a second block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters so that a failure does not print a million letters; the 56-character
    // message still shows whole.
    SCOPED_TRACE(c.input.substr(0, 60));
    EXPECT_EQ(sha256_hex(c.input), c.digest);
  }
}

}  // namespace
}  // namespace pos
