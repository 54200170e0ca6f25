// The machine's own certificate authority, used when the capture proxy records HTTPS:
// a key and a self-signed certificate made on first use and kept in a folder of the
// settings (the key readable by the user only), and leaf certificates for the hosts the
// browser visits, signed on demand and kept in memory for the run. There is no built-in
// key: every installation makes its own.
#pragma once

#include <openssl/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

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
  // key. Made once per host and run; null when host is empty or signing fails. Any thread.
  std::shared_ptr<const CertAndKey> LeafFor(const std::string& host);

 private:
  LocalCa() = default;
  CertAndKey ca_;
  EVP_PKEY* leaf_key_ = nullptr;
  std::string cert_path_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const CertAndKey>> leaves_;
};

// An EC P-256 key; null on failure.
EVP_PKEY* NewEcKey();

}  // namespace sg
