// Signatures made by the minisign tool at build time (devservice/updates/make_fixtures.cmake).
#include "platform/minisign/minisign.h"
#include "platform/base64/base64.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Reads a fixture generated into the build tree under QV_BINARY_DIR, or relative to the working
// directory when that is unset. A missing file records a failure and yields an empty string, so
// the test goes on and fails on its verdicts.
std::string fixture(const std::string& name) {
  const char* bin = std::getenv("QV_BINARY_DIR");
  std::ifstream in(std::string(bin ? bin : ".") + "/devservice/updates/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a file kept in the source tree under QV_SOURCE_DIR, with the same fallback and failure as
// fixture.
std::string source_file(const std::string& path) {
  const char* src = std::getenv("QV_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << "missing " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// decode_public_key and decode_signature take the whole file text in base64, so file contents are
// encoded before being passed in.
std::string b64(std::string_view s) {
  return qv::base64::encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

std::span<const uint8_t> bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Decodes the key, decodes the signature and verifies, in that order, returning the first error
// met or "ok" when all three succeed.
std::string verify(const std::string& pubkey_file, const std::string& sig_file, const std::string& data) {
  auto key = qv::minisign::decode_public_key(b64(pubkey_file));
  if (!key) return key.error();
  auto sig = qv::minisign::decode_signature(b64(sig_file));
  if (!sig) return sig.error();
  auto ok = qv::minisign::verify(*key, *sig, bytes(data));
  return ok ? "ok" : ok.error();
}

class Minisign : public ::testing::Test {
 protected:
  std::string test_pub = source_file("tests/fixtures/minisign/test.pub");
  std::string other_pub = fixture("other.pub");
  std::string release = fixture("release.bin");
  std::string prehashed = fixture("release.bin.minisig");
  std::string legacy = fixture("release.bin.legacy.minisig");
  std::string other = fixture("release.bin.other.minisig");
};

TEST_F(Minisign, BothAlgorithmsOfTheToolVerify) {
  EXPECT_EQ(verify(test_pub, prehashed, release), "ok");
  EXPECT_EQ(verify(test_pub, legacy, release), "ok");
  EXPECT_EQ(verify(other_pub, other, release), "ok");
  auto sig = qv::minisign::parse_signature(prehashed);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->trusted_comment, "quorvella test release");
  EXPECT_FALSE(qv::minisign::parse_signature(legacy)->prehashed);
}

TEST_F(Minisign, RejectsChangedDataCommentsAndKeys) {
  std::string tampered = release;
  // Flipping the lowest bit of the last byte must fail both the prehashed and the legacy
  // signature, as must one appended byte.
  tampered.back() ^= 1;
  EXPECT_EQ(verify(test_pub, prehashed, tampered), "The signature verification failed");
  EXPECT_EQ(verify(test_pub, legacy, tampered), "The signature verification failed");
  EXPECT_EQ(verify(test_pub, prehashed, release + "x"), "The signature verification failed");

  // The global signature binds the trusted comment.
  std::string comment = prehashed;
  // Nine characters are replaced by nine, so the line keeps its shape and only the comment's text
  // differs.
  comment.replace(comment.find("quorvella test release"), 9, "forged by");
  EXPECT_EQ(verify(test_pub, comment, release), "The signature verification failed");

  // Using the other key pair's signature or public key is reported as a key mismatch, not as a
  // failed verification.
  EXPECT_EQ(verify(test_pub, other, release), "The signature was created with a different key than the one provided");
  EXPECT_EQ(verify(other_pub, prehashed, release),
            "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, MalformedFilesAndAlgorithms) {
  const std::string invalid = "Invalid encoding in minisign data";
  const auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // Only text that ends in a newline becomes a line, so the size checks below also require both
    // files to end with one.
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(s.substr(start, nl - start));
    return out;
  };
  const auto sig = lines(prehashed);
  const auto key = lines(test_pub);
  ASSERT_EQ(sig.size(), 4u);
  ASSERT_EQ(key.size(), 2u);

  // A key or signature line whose algorithm bytes are changed, re-encoded.
  const auto with_algorithm = [](const std::string& line, const char* alg) {
    // Decodes the base64 line and overwrites its first two bytes, the algorithm identifier, before
    // encoding it again.
    auto raw = *qv::base64::decode(line);
    raw[0] = static_cast<uint8_t>(alg[0]);
    raw[1] = static_cast<uint8_t>(alg[1]);
    return qv::base64::encode(raw);
  };

  EXPECT_EQ(verify(key[1] + "\n", prehashed, release), invalid);  // no comment line
  EXPECT_EQ(verify(key[0] + "\n", prehashed, release), invalid);  // no key line
  // Dropping the first four base64 characters removes three bytes from the key line, so it no
  // longer decodes to a valid key.
  EXPECT_EQ(verify(key[0] + "\n" + key[1].substr(4) + "\n", prehashed, release), invalid);
  EXPECT_EQ(verify(test_pub, sig[0] + "\n" + sig[1] + "\n", release), invalid);
  // The global signature line is replaced by AAAA, which decodes to only three bytes.
  EXPECT_EQ(verify(test_pub, sig[0] + "\n" + sig[1] + "\n" + sig[2] + "\n" + "AAAA\n", release), invalid);
  // The third line must be a trusted comment; plain text in its place is invalid.
  EXPECT_EQ(verify(test_pub, sig[0] + "\n" + sig[1] + "\nno trusted comment\n" + sig[3] + "\n", release), invalid);
  EXPECT_EQ(verify(test_pub, sig[0] + "\n" + sig[1].substr(0, 20) + "\n" + sig[2] + "\n" + sig[3] + "\n", release),
            invalid);

  EXPECT_EQ(
      verify(test_pub, sig[0] + "\n" + with_algorithm(sig[1], "XX") + "\n" + sig[2] + "\n" + sig[3] + "\n", release),
      "Unexpected signature algorithm");
  // A public key marked ED is refused as unsupported, while an unknown signature algorithm above
  // is reported as unexpected.
  EXPECT_EQ(verify(key[0] + "\n" + with_algorithm(key[1], "ED") + "\n", prehashed, release),
            "This signature algorithm is not supported by this implementation");
}

// The data in a file: the same verdicts as in memory, for both algorithms.
TEST_F(Minisign, FilesVerifyAsTheirBytesDo) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qv-minisign-" + std::to_string(::getpid()))).string();
  const auto verify_file = [&](const std::string& sig_file, const std::string& data) -> std::string {
    // The temporary stream is flushed and closed at the end of this statement, before open reads
    // the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto ok = qv::minisign::verify_file(*qv::minisign::decode_public_key(b64(test_pub)),
                                        *qv::minisign::decode_signature(b64(sig_file)), fd);
    ::close(fd);
    return ok ? "ok" : ok.error();
  };
  std::string tampered = release;
  tampered.back() ^= 1;
  for (const std::string* sig : {&prehashed, &legacy}) {
    SCOPED_TRACE(sig == &prehashed ? "prehashed" : "legacy");
    EXPECT_EQ(verify_file(*sig, release), "ok");
    EXPECT_EQ(verify_file(*sig, tampered), "The signature verification failed");
    EXPECT_EQ(verify_file(*sig, release + "x"), "The signature verification failed");
    EXPECT_EQ(verify_file(*sig, ""), "The signature verification failed");
  }
  EXPECT_EQ(verify_file(other, release), "The signature was created with a different key than the one provided");
  std::filesystem::remove(path);

  // With descriptor -1 the error is the system's text for a bad descriptor.
  EXPECT_EQ(qv::minisign::verify_file(*qv::minisign::decode_public_key(b64(test_pub)),
                                      *qv::minisign::decode_signature(b64(prehashed)), -1)
                .error(),
            "Bad file descriptor");
}

TEST(MinisignBase64, OuterLayerErrors) {
  const std::string valid_sig = b64("untrusted comment: x\n");
  // '!' is symbol 33 at offset 3; five characters are not a multiple of four; two characters
  // without padding are refused.
  EXPECT_EQ(qv::minisign::decode_public_key("abc!").error(), "Invalid symbol 33, offset 3.");
  EXPECT_EQ(qv::minisign::decode_signature("abcde").error(), "Invalid input length: 5");
  EXPECT_EQ(qv::minisign::decode_signature("ab").error(), "Invalid padding");
  // In 'ab==' only 8 bits are kept: all of 'a' and the top two bits of 'b'. 'b' is 27, 011011 in
  // binary, and its nonzero low four bits make the last symbol invalid.
  EXPECT_EQ(qv::minisign::decode_signature("ab==").error(), "Invalid last symbol 98, offset 1.");

  // Bytes that are not UTF-8 text name the text that was given.
  const std::string not_text = b64("\xff\xfe untrusted");
  const std::string expected = "The signature " + not_text +
                               " could not be decoded, please check if it is a valid base64 string. The signature "
                               "must be the contents of the `.sig` file generated by the application bundler, as a "
                               "string.";
  EXPECT_EQ(qv::minisign::decode_signature(not_text).error(), expected);
  EXPECT_EQ(qv::minisign::decode_public_key(not_text).error(), expected);
  // Only the 14 characters of "The signature " are compared, since the rest of the message repeats
  // the given base64 text.
  EXPECT_EQ(qv::minisign::decode_signature(b64("\xc0\x80")).error().substr(0, 14), "The signature ");  // overlong
  // Valid base64 of UTF-8 text with only an untrusted comment line passes the outer layer and then
  // fails as minisign data.
  EXPECT_EQ(qv::minisign::decode_signature(valid_sig).error(), "Invalid encoding in minisign data");
}

}  // namespace
