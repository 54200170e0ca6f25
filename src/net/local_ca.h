// The machine's own certificate authority, used when the capture proxy records HTTPS:
// a key and a self-signed certificate made on first use and kept in a folder of the
// settings (the key readable by the user only), and leaf certificates for the hosts the
// browser visits, signed on demand and kept in memory for the run (the most recently used
// ones, up to a bound). There is no built-in key: every installation makes its own.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sg {

// A certificate with its key, each holding one reference of its own.
struct CertAndKey {
  CertAndKey() = default;
  CertAndKey(const CertAndKey&) = delete;
  CertAndKey& operator=(const CertAndKey&) = delete;
  ~CertAndKey();
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

class LocalCa {
 public:
  static constexpr const char* kCertFile = "sitegrab-ca.pem";
  static constexpr const char* kKeyFile = "sitegrab-ca-key.pem";

  // Reads the authority from folder, or makes it there (the folder with owner-only access,
  // the key file mode 0600) when neither file exists; the files are made in a folder
  // beside it that is renamed into place, so runs that start together share one. Null
  // with a reason in error when the files cannot be read or written, only one of them
  // exists, or the folder is writable or the key readable by other users (the reason
  // says the chmod that fixes it).
  static std::unique_ptr<LocalCa> LoadOrCreate(const std::string& folder, std::string& error);
  ~LocalCa();
  LocalCa(const LocalCa&) = delete;
  LocalCa& operator=(const LocalCa&) = delete;

  const std::string& CertPath() const { return cert_path_; }
  X509* Cert() const { return ca_.cert; }

  // The leaf certificate for host (a DNS name or an IP address literal; its subject
  // alternative name says which), valid from a day back for one year, with the shared leaf
  // key. Made when the cache does not hold it; null when host is empty or signing fails.
  // Any thread.
  std::shared_ptr<const CertAndKey> LeafFor(const std::string& host);
  // The cached leaf for host, null when it would have to be made.
  std::shared_ptr<const CertAndKey> CachedLeafFor(const std::string& host);

  // The cache keeps the leaves of at most this many hosts, the least recently used
  // dropped first (a leaf in use stays valid: its holders share it).
  static constexpr std::size_t kDefaultLeafCache = 1000;
  void SetLeafCacheLimit(std::size_t names);
  std::size_t CachedLeaves();

  // The base64 SHA-256 of the leaf key's SubjectPublicKeyInfo (DER): every leaf of this
  // run carries that key, so a client told to accept this one key accepts all of them and
  // nothing else. Empty on failure.
  std::string LeafKeyPin() const;

 private:
  LocalCa() = default;
  CertAndKey ca_;
  EVP_PKEY* leaf_key_ = nullptr;
  std::string cert_path_;
  std::mutex mutex_;
  struct Cached {
    std::shared_ptr<const CertAndKey> leaf;
    std::list<std::string>::iterator use;  // in recent_
  };
  std::size_t leaf_limit_ = kDefaultLeafCache;
  std::list<std::string> recent_;  // hosts, the most recently used first
  std::unordered_map<std::string, Cached> leaves_;
  std::shared_ptr<const CertAndKey> CachedLocked(const std::string& host);
};

// An EC P-256 key; null on failure.
EVP_PKEY* NewEcKey();

}  // namespace sg
