#include "net/local_ca.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sg {
namespace {

constexpr long kDay = 24L * 60 * 60;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Creates folder and its missing parents.
bool MakeFolders(const std::string& folder) {
  for (std::size_t p = 1; p <= folder.size(); ++p) {
    if (p != folder.size() && folder[p] != '/') continue;
    std::string part = folder.substr(0, p);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool RandomSerial(X509* cert) {
  BIGNUM* bn = BN_new();
  bool ok = bn && BN_rand(bn, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1;
  ASN1_INTEGER* serial = ok ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  ok = serial && X509_set_serialNumber(cert, serial) == 1;
  ASN1_INTEGER_free(serial);
  BN_free(bn);
  return ok;
}

// A version 3 certificate with a random serial, valid from a day back for `days`, to be
// signed (Sign) once its extensions are on. issuer null: self-signed.
X509* NewCert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, long days) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  X509_NAME* name = X509_get_subject_name(cert);
  bool ok = X509_set_version(cert, 2) == 1 && RandomSerial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -kDay) && X509_gmtime_adj(X509_getm_notAfter(cert), days * kDay) &&
            X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("sitegrab"), -1,
                                       -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1 &&
            X509_set_pubkey(cert, subject_key) == 1;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

bool Sign(X509* cert, EVP_PKEY* key) { return X509_sign(cert, key, EVP_sha256()) > 0; }

bool IsIpLiteral(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

template <typename T, typename Fn>
T* ReadPem(const std::string& path, Fn read) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  T* out = read(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return out;
}

// Writes through a temporary file that is renamed into place, so that a half-written file
// never takes the real name; the file is created with mode.
template <typename Fn>
bool WritePem(const std::string& path, mode_t mode, Fn write) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  bool ok = write(f) == 1;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

CertAndKey::~CertAndKey() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

EVP_PKEY* NewEcKey() { return EVP_EC_gen("P-256"); }

namespace {

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A folder or key that another user can change or read is not trusted: whoever can
// write the folder can put their own authority in place, and whoever reads the key can
// sign for any site. Refused with the command that fixes it, as ssh does.
bool PrivateEnough(const std::string& path, const struct stat& st, mode_t forbidden, const char* what,
                   const char* fix, std::string& error) {
  if (st.st_uid != ::geteuid()) {
    error = what + std::string(" ") + path + " belongs to another user; remove it or make it yours";
    return false;
  }
  if ((st.st_mode & forbidden) == 0) return true;
  error = what + std::string(" ") + path + " is open to other users (mode " + Octal(st.st_mode) +
          "); make it private with: " + fix + " " + path;
  return false;
}

// A new authority: a key and a self-signed certificate for ten years.
bool MakeAuthority(CertAndKey& ca) {
  ca.key = NewEcKey();
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  std::string cn = std::string("sitegrab local CA (") + host + ")";
  ca.cert = ca.key ? NewCert(ca.key, cn, nullptr, 3653) : nullptr;
  X509* c = ca.cert;
  return c && AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(c, c, NID_subject_key_identifier, "hash") && Sign(c, ca.key);
}

// Removes a temporary authority folder: its files (a key, a certificate, the half-written
// ".tmpPID" of either) and the folder. Nothing below it is followed.
void RemoveFolder(const std::string& folder) {
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(folder.c_str());
}

// A run killed while it made the authority leaves its temporary folder ("ca.tmpXXXXXX")
// beside the place; such folders of ours older than ten minutes are removed (making one
// takes milliseconds, so a younger one may be another run's, still at work).
void RemoveStaleTemporaryFolders(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  const std::string prefix = folder.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  const std::time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = parent + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime > 600) RemoveFolder(path);
  }
  ::closedir(d);
}

// Makes the authority in a private temporary folder beside `folder` and renames it into
// place: the files appear together or not at all, and of several first runs at the same
// time exactly one wins; the others find its files. An empty `folder` is replaced.
bool CreateFolder(const std::string& folder, std::string& error) {
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
    error = "cannot create " + folder.substr(0, slash) + ": " + std::strerror(errno);
    return false;
  }
  RemoveStaleTemporaryFolders(folder);
  std::string tmp = folder + ".tmpXXXXXX";
  if (!::mkdtemp(tmp.data())) {  // mode 0700
    error = "cannot create a folder beside " + folder + ": " + std::strerror(errno);
    return false;
  }
  CertAndKey ca;
  bool ok = MakeAuthority(ca) && WritePem(tmp + "/" + LocalCa::kKeyFile, 0600, [&](std::FILE* f) {
              return PEM_write_PrivateKey(f, ca.key, nullptr, nullptr, 0, nullptr, nullptr);
            }) && WritePem(tmp + "/" + LocalCa::kCertFile, 0644, [&](std::FILE* f) { return PEM_write_X509(f, ca.cert); });
  if (!ok) {
    RemoveFolder(tmp);
    error = "cannot make the certificate authority in " + folder;
    return false;
  }
  if (::rename(tmp.c_str(), folder.c_str()) == 0) return true;
  const int why = errno;
  RemoveFolder(tmp);
  if (why == EEXIST || why == ENOTEMPTY) return true;  // another run made it first: its files count
  error = "cannot create " + folder + ": " + std::strerror(why);
  return false;
}

}  // namespace

std::unique_ptr<LocalCa> LocalCa::LoadOrCreate(const std::string& folder, std::string& error) {
  std::unique_ptr<LocalCa> ca(new LocalCa());
  ca->cert_path_ = folder + "/" + kCertFile;
  const std::string key_path = folder + "/" + kKeyFile;
  for (int attempt = 0;; ++attempt) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT || attempt > 0) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return nullptr;
      }
      if (!CreateFolder(folder, error)) return nullptr;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = folder + " is not a folder; remove it to make a new certificate authority";
      return nullptr;
    }
    if (!PrivateEnough(folder, st, 0022, "the certificate authority folder", "chmod 700", error)) return nullptr;
    const bool have_cert = Exists(ca->cert_path_), have_key = Exists(key_path);
    if (!have_cert && !have_key && attempt == 0) {
      if (!CreateFolder(folder, error)) return nullptr;
      continue;
    }
    if (have_cert != have_key || !have_cert) {
      error = "the certificate authority in " + folder + " is incomplete (" + (have_cert ? kKeyFile : kCertFile) +
              " is missing); remove the folder to make a new one";
      return nullptr;
    }
    struct stat key_st;
    if (::stat(key_path.c_str(), &key_st) != 0 ||
        !PrivateEnough(key_path, key_st, 0077, "the certificate authority's key", "chmod 600", error))
      return nullptr;
    break;
  }
  ca->ca_.cert = ReadPem<X509>(ca->cert_path_, PEM_read_X509);
  ca->ca_.key = ReadPem<EVP_PKEY>(key_path, PEM_read_PrivateKey);
  if (!ca->ca_.cert || !ca->ca_.key || X509_check_private_key(ca->ca_.cert, ca->ca_.key) != 1) {
    error = "cannot read the certificate authority in " + folder;
    return nullptr;
  }
  ca->leaf_key_ = NewEcKey();
  if (!ca->leaf_key_) {
    error = "cannot make a key";
    return nullptr;
  }
  return ca;
}

LocalCa::~LocalCa() { EVP_PKEY_free(leaf_key_); }

std::string LocalCa::LeafKeyPin() const {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(leaf_key_, &der);
  if (length <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  const bool ok = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return {};
  std::string out(4 * ((digest_length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(digest_length));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::shared_ptr<const CertAndKey> LocalCa::LeafFor(const std::string& host) {
  // Names go into the certificate's text form: only the characters of host names and
  // address literals are taken.
  if (host.empty() || host.size() > 253) return nullptr;
  for (char ch : host) {
    bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                 ch == '.' || ch == '_' || ch == ':';
    if (!plain) return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto cached = CachedLocked(host)) return cached;
  auto leaf = std::make_shared<CertAndKey>();
  // A common name is at most 64 characters; the alternative name is what clients check.
  leaf->cert = NewCert(leaf_key_, host.size() <= 64 ? host : host.substr(0, 64), ca_.cert, 365);
  if (!leaf->cert) return nullptr;
  std::string san = (IsIpLiteral(host) ? "IP:" : "DNS:") + host;
  X509* c = leaf->cert;
  bool ok = AddExtension(c, ca_.cert, NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(c, ca_.cert, NID_key_usage, "critical,digitalSignature") &&
            AddExtension(c, ca_.cert, NID_ext_key_usage, "serverAuth") &&
            AddExtension(c, ca_.cert, NID_subject_alt_name, san.c_str()) &&
            AddExtension(c, ca_.cert, NID_authority_key_identifier, "keyid:always") && Sign(c, ca_.key);
  if (!ok) return nullptr;
  EVP_PKEY_up_ref(leaf_key_);
  leaf->key = leaf_key_;
  recent_.push_front(host);
  leaves_.emplace(host, Cached{leaf, recent_.begin()});
  while (leaves_.size() > leaf_limit_) {
    leaves_.erase(recent_.back());
    recent_.pop_back();
  }
  return leaf;
}

std::shared_ptr<const CertAndKey> LocalCa::CachedLeafFor(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CachedLocked(host);
}

std::shared_ptr<const CertAndKey> LocalCa::CachedLocked(const std::string& host) {
  auto it = leaves_.find(host);
  if (it == leaves_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, it->second.use);
  return it->second.leaf;
}

void LocalCa::SetLeafCacheLimit(std::size_t names) {
  std::lock_guard<std::mutex> lock(mutex_);
  leaf_limit_ = names > 0 ? names : 1;
  while (leaves_.size() > leaf_limit_) {
    leaves_.erase(recent_.back());
    recent_.pop_back();
  }
}

std::size_t LocalCa::CachedLeaves() {
  std::lock_guard<std::mutex> lock(mutex_);
  return leaves_.size();
}

}  // namespace sg
