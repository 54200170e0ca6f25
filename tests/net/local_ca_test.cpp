// The local certificate authority: its files and their modes, its lasting identity, and
// the leaves it signs.
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/local_ca.h"
#include "sandbox.h"

namespace sg {
namespace {

using test::Sandbox;

// Gives the permission, setuid, setgid and sticky bits of path, or 0 when stat fails; no case
// expects 0, so a missing file fails the check.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Serializes the certificate as PEM through a memory BIO so two certificates can be compared as
// strings. The bytes must be copied out before BIO_free, because data points into the BIO's
// buffer.
std::string PemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// True when leaf chains to ca and names host (a DNS name or an address literal).
bool Verifies(X509* ca, X509* leaf, const std::string& host, bool ip) {
  // The store holds only ca as trust anchor and no untrusted chain is passed, so leaf verifies
  // only if ca signed it directly.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  // The SSL server purpose makes verification also check that the leaf's key usages allow a TLS
  // server.
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  // An address literal is checked against the IP entries and a name against the DNS entries, so a
  // leaf must carry the matching kind of name.
  if (ip) X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  else X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

TEST(LocalCa, MadeOnFirstUseWithThePrivateKeyForTheUserOnly) {
  Sandbox box;
  const std::string folder = box / "settings/ca";
  std::string error;
  auto ca = LocalCa::LoadOrCreate(folder, error);
  ASSERT_TRUE(ca) << error;
  EXPECT_EQ(ca->CertPath(), folder + "/" + LocalCa::kCertFile);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder + "/" + LocalCa::kKeyFile), 0600u);
  // Masking with 0077 and expecting 0044 means the group and others may read the certificate but
  // not write or run it.
  EXPECT_EQ(ModeOf(ca->CertPath()) & 0077, 0044u);  // the certificate itself is public

  X509* cert = ca->Cert();
  // A return of 1 means the certificate is marked as a CA in its basic constraints.
  EXPECT_EQ(X509_check_ca(cert), 1);
  EXPECT_TRUE(X509_get_extension_flags(cert) & EXFLAG_CA);
  EXPECT_TRUE(X509_get_key_usage(cert) & KU_KEY_CERT_SIGN);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_EC);
  char group[64] = "";
  std::size_t len = 0;
  EVP_PKEY_get_group_name(key, group, sizeof group, &len);
  // prime256v1 is the name OpenSSL gives the P-256 curve.
  EXPECT_STREQ(group, "prime256v1");
  // Ten years from a day back.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  // The range leaves room for leap days over ten years plus the day back.
  EXPECT_GE(days, 3650);
  EXPECT_LE(days, 3660);
}

// Distinct names beyond the bound do not grow the cache; the least recently used go
// first, and a leaf still held stays usable after it left the cache.
TEST(LocalCa, LeafCacheStaysAtItsBound) {
  Sandbox box;
  std::string error;
  auto ca = LocalCa::LoadOrCreate(box / "ca", error);
  ASSERT_TRUE(ca) << error;
  ca->SetLeafCacheLimit(3);
  auto held = ca->LeafFor("a.test");
  ASSERT_TRUE(held);
  ASSERT_TRUE(ca->LeafFor("b.test"));
  ASSERT_TRUE(ca->LeafFor("c.test"));
  // Recency is now a, then c, then b, so adding d must evict b.
  EXPECT_EQ(ca->CachedLeafFor("a.test"), held);  // a is now the most recently used
  ASSERT_TRUE(ca->LeafFor("d.test"));
  EXPECT_EQ(ca->CachedLeaves(), 3u);
  EXPECT_FALSE(ca->CachedLeafFor("b.test"));
  EXPECT_TRUE(ca->CachedLeafFor("c.test"));
  EXPECT_TRUE(ca->CachedLeafFor("d.test"));
  // Fifty more distinct names keep the cache at three entries and push a out.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(ca->LeafFor("n" + std::to_string(i) + ".test"));
  EXPECT_EQ(ca->CachedLeaves(), 3u);
  EXPECT_FALSE(ca->CachedLeafFor("a.test"));
  // held still points to a usable certificate issued by the authority, even though the cache
  // dropped it.
  EXPECT_EQ(X509_check_issued(ca->Cert(), held->cert), X509_V_OK);
  EXPECT_NE(ca->LeafFor("a.test"), held) << "made again once it left the cache";
}

TEST(LocalCa, KeepsItsIdentityAcrossRunsAndDiffersBetweenInstallations) {
  Sandbox box;
  std::string error;
  std::string first_pem;
  {
    auto ca = LocalCa::LoadOrCreate(box / "a", error);
    ASSERT_TRUE(ca) << error;
    first_pem = PemOf(ca->Cert());
  }
  auto again = LocalCa::LoadOrCreate(box / "a", error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(PemOf(again->Cert()), first_pem);
  auto other = LocalCa::LoadOrCreate(box / "b", error);
  ASSERT_TRUE(other) << error;
  EXPECT_NE(PemOf(other->Cert()), first_pem);
  // EVP_PKEY_eq returns 0 when the two public keys differ, so each folder has its own key.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(other->Cert()), X509_get0_pubkey(again->Cert())), 0);
}

TEST(LocalCa, RefusesAnIncompleteOrUnreadableFolder) {
  Sandbox box;
  std::string error;
  // A complete authority is made once; each case copies it into a fresh folder with one part
  // broken.
  ASSERT_TRUE(LocalCa::LoadOrCreate(box / "ca", error));
  struct Case {
    const char* what;
    bool remove_key;
    bool garble_cert;
  } cases[] = {{"key missing", true, false}, {"certificate garbled", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox copy;
    std::string folder = copy / "ca";
    ::mkdir(folder.c_str(), 0700);
    {
      std::ifstream in(box / "ca/" + LocalCa::kCertFile, std::ios::binary);
      std::ofstream out(folder + "/" + LocalCa::kCertFile, std::ios::binary);
      // The PEM markers are intact but the body is not base64.
      if (c.garble_cert) out << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
      else out << in.rdbuf();
    }
    if (!c.remove_key) {
      std::ifstream in(box / "ca/" + LocalCa::kKeyFile, std::ios::binary);
      std::ofstream out(folder + "/" + LocalCa::kKeyFile, std::ios::binary);
      out << in.rdbuf();
      ::chmod((folder + "/" + LocalCa::kKeyFile).c_str(), 0600);
    }
    error.clear();
    EXPECT_FALSE(LocalCa::LoadOrCreate(folder, error));
    EXPECT_FALSE(error.empty());
    // Nothing was replaced: the user's files stay as they were.
    std::ifstream kept(folder + "/" + LocalCa::kCertFile);
    // The certificate file is still present after the refused load.
    EXPECT_TRUE(kept.good());
  }
}

TEST(LocalCa, FirstRunsAtTheSameTimeShareOneAuthority) {
  // The race between first runs may not show every time, so the test repeats it five times.
  for (int round = 0; round < 5; ++round) {
    Sandbox box;
    const std::string folder = box / "settings/ca";
    constexpr int kRuns = 8;
    std::vector<std::string> pems(kRuns), errors(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i)
      runs.emplace_back([&, i] {
        auto ca = LocalCa::LoadOrCreate(folder, errors[i]);
        if (ca) pems[i] = PemOf(ca->Cert());
      });
    for (std::thread& t : runs) t.join();
    for (int i = 0; i < kRuns; ++i) {
      // Every run succeeded and loaded the same certificate as run 0.
      EXPECT_EQ(errors[i], "") << "run " << i;
      EXPECT_EQ(pems[i], pems[0]) << "run " << i;
    }
    // What is on disk is that one authority, its key beside it, and nothing left over.
    std::string error;
    auto again = LocalCa::LoadOrCreate(folder, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(PemOf(again->Cert()), pems[0]);
    EXPECT_EQ(ModeOf(folder), 0700u);
    int entries = 0;
    // After the races, the settings folder must hold only ca.
    for (const auto& e : std::filesystem::directory_iterator(box / "settings")) {
      // The cast keeps the unused loop variable from raising a warning.
      static_cast<void>(e);
      ++entries;
    }
    EXPECT_EQ(entries, 1) << "temporary folders left beside the authority";
  }
}

TEST(LocalCa, ARunKilledWhileMakingTheAuthorityLeavesNothingForLong) {
  Sandbox box;
  const std::string settings = box / "settings";
  // The leftovers: ca.tmpOLD123 is one hour old and holds a partial key file, ca.tmpNEW456 is
  // fresh, and ca.tmpmine is old but named differently. Only the old, matching folder is expected
  // to be removed.
  std::filesystem::create_directories(settings + "/ca.tmpOLD123");
  std::ofstream(settings + "/ca.tmpOLD123/key.pem.tmp42") << "half";
  std::filesystem::create_directories(settings + "/ca.tmpNEW456");  // another run, still at work
  std::filesystem::create_directories(settings + "/ca.tmpmine");    // not a name we make
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(settings + "/ca.tmpOLD123", old_time);
  std::filesystem::last_write_time(settings + "/ca.tmpmine", old_time);
  std::string error;
  ASSERT_TRUE(LocalCa::LoadOrCreate(settings + "/ca", error)) << error;
  EXPECT_FALSE(std::filesystem::exists(settings + "/ca.tmpOLD123"));
  EXPECT_TRUE(std::filesystem::exists(settings + "/ca.tmpNEW456"));
  EXPECT_TRUE(std::filesystem::exists(settings + "/ca.tmpmine"));
}

TEST(LocalCa, RefusesAFolderOthersCanWriteOrAKeyOthersCanReadAndSaysHowToFix) {
  // The table shows that read access for the group on the folder is accepted. Any write bit for
  // group or others on the folder is refused, and so is any read bit for group or others on the
  // key.
  struct Case {
    const char* what;
    mode_t folder_mode, key_mode;
    const char* fix;  // empty: accepted
  } cases[] = {
      {"private", 0700, 0600, ""},
      {"folder readable by the group", 0750, 0600, ""},
      {"folder writable by everyone", 0777, 0600, "chmod 700 "},
      {"folder writable by the group", 0770, 0600, "chmod 700 "},
      {"key readable by everyone", 0700, 0644, "chmod 600 "},
      {"key readable by the group", 0700, 0640, "chmod 600 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string folder = box / "ca", key = folder + "/" + LocalCa::kKeyFile;
    std::string error;
    std::string pem;
    {
      auto made = LocalCa::LoadOrCreate(folder, error);
      ASSERT_TRUE(made) << error;
      pem = PemOf(made->Cert());
    }
    ::chmod(folder.c_str(), c.folder_mode);
    ::chmod(key.c_str(), c.key_mode);
    error.clear();
    auto ca = LocalCa::LoadOrCreate(folder, error);
    // An empty fix string marks a case the load must accept.
    if (*c.fix == '\0') {
      ASSERT_TRUE(ca) << error;
      continue;
    }
    EXPECT_FALSE(ca);
    // The 0022 mask picks the folder as the culprit when the group or others can write it, and the
    // key otherwise. For example, 0770 & 0022 is 0020, which names the folder; 0700 & 0022 is 0,
    // which names the key.
    const std::string path = c.folder_mode & 0022 ? folder : key;
    EXPECT_NE(error.find(c.fix + path), std::string::npos) << error;
    // Nothing was changed or replaced; once fixed as told, the same authority is used.
    EXPECT_EQ(ModeOf(folder), c.folder_mode);
    EXPECT_EQ(ModeOf(key), c.key_mode);
    ::chmod(folder.c_str(), 0700);
    ::chmod(key.c_str(), 0600);
    auto fixed = LocalCa::LoadOrCreate(folder, error);
    ASSERT_TRUE(fixed) << error;
    // After the fix, the authority that was already there is loaded, not a new one.
    EXPECT_EQ(PemOf(fixed->Cert()), pem);
  }
}

TEST(LocalCa, SignsOneLeafPerHostNamingItAsNameOrAddress) {
  Sandbox box;
  std::string error;
  auto ca = LocalCa::LoadOrCreate(box / "ca", error);
  ASSERT_TRUE(ca) << error;
  struct Case {
    std::string host;
    bool ip;
  } cases[] = {{"www.example.test", false}, {"127.0.0.1", true}, {"::1", true}, {"xn--fiq228c.test", false}};
  std::string serials;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto leaf = ca->LeafFor(c.host);
    ASSERT_TRUE(leaf);
    EXPECT_TRUE(Verifies(ca->Cert(), leaf->cert, c.host, c.ip));
    // Verification against another host fails, so each leaf names only its own host.
    EXPECT_FALSE(Verifies(ca->Cert(), leaf->cert, c.ip ? "10.9.8.7" : "other.example.test", c.ip));
    EXPECT_EQ(X509_check_ca(leaf->cert), 0);
    // The leaf's private key matches its certificate.
    EXPECT_EQ(X509_check_private_key(leaf->cert, leaf->key), 1);
    EXPECT_EQ(ca->LeafFor(c.host), leaf);  // kept for the run
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(leaf->cert), X509_get0_notAfter(leaf->cert));
    // 366 days is the one day back plus a 365-day year.
    EXPECT_EQ(days, 366);  // from a day back, for a year
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(leaf->cert), nullptr);
    char* hex = BN_bn2hex(bn);
    // Each hex serial is appended with ";" so later leaves can be checked against all earlier
    // ones.
    EXPECT_EQ(serials.find(hex), std::string::npos);
    serials += std::string(hex) + ";";
    OPENSSL_free(hex);
    BN_free(bn);
  }
}

// The base64 SHA-256 of the certificate's SubjectPublicKeyInfo, as a browser computes a pin.
std::string PinOf(X509* cert) {
  // i2d with a null output pointer allocates the DER buffer itself, which is then released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char digest[32];
  SHA256(der, static_cast<std::size_t>(n), digest);
  OPENSSL_free(der);
  BIO* b64 = BIO_push(BIO_new(BIO_f_base64()), BIO_new(BIO_s_mem()));
  // NO_NL keeps the base64 on one line; the flush writes the final group and its padding.
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO_write(b64, digest, sizeof digest);
  (void)BIO_flush(b64);
  char* data = nullptr;
  // The encoded text sits in the memory BIO, the next one in the chain after the base64 filter.
  long len = BIO_get_mem_data(BIO_next(b64), &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free_all(b64);
  return out;
}

TEST(LocalCa, EveryLeafOfARunHasThePinnedKeyAndTheNextRunAnother) {
  Sandbox box;
  std::string error;
  auto ca = LocalCa::LoadOrCreate(box / "ca", error);
  ASSERT_TRUE(ca) << error;
  const std::string pin = ca->LeafKeyPin();
  // 32 digest bytes make 11 base64 groups of 4 characters, so the pin is 44 characters long.
  ASSERT_EQ(pin.size(), 44u);
  // Every leaf of this run, whether for a name or an address, carries the same key.
  for (const char* host : {"a.example.test", "127.0.0.1", "::1"}) EXPECT_EQ(PinOf(ca->LeafFor(host)->cert), pin) << host;
  EXPECT_NE(PinOf(ca->Cert()), pin);  // the authority itself is not accepted by the pin
  auto again = LocalCa::LoadOrCreate(box / "ca", error);
  ASSERT_TRUE(again) << error;
  // Loading the same folder again keeps the authority but yields a new leaf key, so the pin
  // differs.
  EXPECT_NE(again->LeafKeyPin(), pin);
}

TEST(LocalCa, SignsNothingForNamesOutsideHostSyntax) {
  Sandbox box;
  std::string error;
  auto ca = LocalCa::LoadOrCreate(box / "ca", error);
  ASSERT_TRUE(ca) << error;
  // The hosts are empty, one with a comma, one with CR LF, one with a space, one with a NUL kept
  // by the explicit length 3, and one of 300 characters.
  for (std::string host : {std::string(), std::string("a,DNS:evil.test"), std::string("x\r\ny"),
                           std::string("a b"), std::string("a\0b", 3), std::string(300, 'a')}) {
    // LeafFor must return nothing for every one of them.
    EXPECT_FALSE(ca->LeafFor(host)) << host;
  }
}

}  // namespace
}  // namespace sg
