#include "platform/system_roots.hpp"

#if defined(_WIN32)
// windows.h first: wincrypt.h uses its types and does not include it.
#include <windows.h>
// (apart, so that sorting the includes keeps this order)
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

namespace quaymark {

#if defined(_WIN32)
bool add_system_roots(void* ssl_ctx) {
  if (ssl_ctx == nullptr) return false;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return false;
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) return false;
  int added = 0;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(system, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 == nullptr) continue;  // a certificate OpenSSL cannot read is not trusted
    // A root already in the store (a duplicate) is no failure.
    if (X509_STORE_add_cert(store, x509) == 1) ++added;
    X509_free(x509);
  }
  CertCloseStore(system, 0);
  return added > 0;
}
#else
bool add_system_roots(void*) {
  return true;
}
#endif

}  // namespace quaymark
