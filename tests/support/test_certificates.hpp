/*
 * Builds a small chain of trust with OpenSSL: a self-signed authority made in the constructor,
 * then server certificates signed with its key and written as PEM files. Each certificate takes
 * the same path: NewCertificate fills in the basics, the caller sets the issuer, Extend adds the
 * extensions, and Sign comes last because the signature covers all of it. A failing step throws
 * through Check, and the smart pointers release what was made so far.
 */
#pragma once
// Certificates made while a test runs, for TLS servers on loopback: a certificate authority of the
// test's own, and server certificates it signs, valid from an hour ago for a day. Nothing is kept
// between runs, so nothing committed can expire.
//
// Link OpenSSL::Crypto.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kivora::support {

class TestAuthority {
 public:
  struct ServerFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  explicit TestAuthority(const std::string& name)
      : key_(NewKey()), certificate_(NewCertificate(name, *key_)) {
    // Issuer and subject are the same name, as a self-signed root needs. For this reason the
    // certificate is also passed as its own issuer to Extend below.
    X509_set_issuer_name(certificate_.get(), X509_get_subject_name(certificate_.get()));
    Extend(*certificate_, *certificate_, NID_basic_constraints, "critical,CA:TRUE");
    Extend(*certificate_, *certificate_, NID_key_usage, "critical,keyCertSign,cRLSign");
    // "hash" derives the identifier from the public key, which NewCertificate has already set. The
    // server certificates refer to this identifier.
    Extend(*certificate_, *certificate_, NID_subject_key_identifier, "hash");
    Sign(*certificate_, *key_);
  }

  // The authority's own certificate, as a client's CA file.
  void WriteCertificate(const std::filesystem::path& path) const {
    Write(path, [this](FILE* file) { return PEM_write_X509(file, certificate_.get()) == 1; });
  }

  // A server certificate for `names` (subjectAltName entries such as "IP:127.0.0.1,DNS:localhost")
  // and its key, written as `<stem>.pem` and `<stem>.key` into `folder`.
  ServerFiles IssueServerCertificate(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& names) const {
    // Each server certificate gets a key of its own; the authority's key_ only signs.
    KeyPtr key = NewKey();
    CertificatePtr certificate = NewCertificate(stem, *key);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate_.get()));
    Extend(*certificate, *certificate_, NID_basic_constraints, "critical,CA:FALSE");
    Extend(*certificate, *certificate_, NID_key_usage, "critical,digitalSignature");
    Extend(*certificate, *certificate_, NID_ext_key_usage, "serverAuth");
    Extend(*certificate, *certificate_, NID_subject_alt_name, names.c_str());
    // Copies the subject key identifier of the authority's certificate, and fails if that has
    // none, so the constructor must have added it.
    Extend(*certificate, *certificate_, NID_authority_key_identifier, "keyid:always");
    Sign(*certificate, *key_);
    ServerFiles files{folder / (stem + ".pem"), folder / (stem + ".key")};
    Write(files.certificate, [&](FILE* file) { return PEM_write_X509(file, certificate.get()) == 1; });
    // No cipher and no passphrase callback: the key is written unencrypted, so a server can load
    // it without a prompt.
    Write(files.key, [&](FILE* file) {
      return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return files;
  }

 private:
  struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
  using CertificatePtr = std::unique_ptr<X509, FreeCertificate>;

  static void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
  }

  static KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "making a key");
    return key;
  }

  // Unsigned, with its subject, key and a day of validity; the issuer is set by the caller.
  static CertificatePtr NewCertificate(const std::string& commonName, EVP_PKEY& key) {
    // Shared by all authorities in the process, so serials run 1, 2, 3 and no two certificates of
    // one issuer get the same one.
    static long serial = 1;
    CertificatePtr certificate(X509_new());
    Check(certificate != nullptr, "X509_new");
    X509* x = certificate.get();
    // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions. The
    // times are offsets in seconds from now, and the length -1 lets OpenSSL measure the name
    // itself.
    Check(X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), serial++) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
              X509_gmtime_adj(X509_getm_notAfter(x), 86400) && X509_set_pubkey(x, &key) == 1 &&
              X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                         0) == 1,
          "filling in a certificate");
    return certificate;
  }

  static void Extend(X509& certificate, X509& issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, &issuer, &certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, value);
    // X509_add_ext stores a copy, so the extension is freed here in either case, and before Check
    // can throw.
    const bool added = X509_add_ext(&certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    Check(added, "adding an extension");
  }

  static void Sign(X509& certificate, EVP_PKEY& key) {
    // X509_sign returns the size of the signature, not 1, and 0 on failure.
    Check(X509_sign(&certificate, &key, EVP_sha256()) > 0, "signing a certificate");
  }

  template <typename WritePem>
  static void Write(const std::filesystem::path& path, WritePem write) {
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr, "opening a PEM file");
    const bool written = write(file);
    // fclose comes first in the condition so that the file is closed even when the write failed.
    // It also flushes, so a full disk may show only here.
    Check(std::fclose(file) == 0 && written, "writing a PEM file");
  }

  // Declared before certificate_ because members are initialised in this order and the certificate
  // is made from *key_.
  KeyPtr key_;
  CertificatePtr certificate_;
};

}  // namespace kivora::support
