// The feed's TLS context trusts the roots the system trusts: on Windows those are in the system's
// ROOT store (under wine, the host's bundle as wine's crypt32 imports it), not in files.
#include "platform/system_roots.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quaymark {
namespace {

TEST(SystemRoots, TheRootStoreFillsAnOpenSslContext) {
#if defined(_WIN32)
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(add_system_roots(ctx.get()));
  const int held = sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get())));
  EXPECT_GT(held, 10) << "a handful of roots is not the system's store";
  EXPECT_FALSE(add_system_roots(nullptr));
#else
  GTEST_SKIP() << "OpenSSL reads this system's roots from its own default paths";
#endif
}

}  // namespace
}  // namespace quaymark
