#pragma once
// A certificate authority made for one test run, and a server certificate it signed for 127.0.0.1.
// Clients trust `ca_pem()` instead of turning certificate checks off.

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace kestro::testing {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate in PEM form: what a client is told to trust.
  const std::string& ca_pem() const { return ca_pem_; }
  X509* server_certificate() const;
  EVP_PKEY* server_key() const;

 private:
  struct Material;
  std::unique_ptr<Material> material_;
  std::string ca_pem_;
};

}  // namespace kestro::testing
