// The system's trusted root certificates for an OpenSSL TLS context.
#pragma once

namespace quaymark {

// On Windows, copies the certificates of the system's ROOT store into the certificate store of
// the OpenSSL context `ssl_ctx` (an SSL_CTX*), so that servers are verified against the roots
// Windows itself trusts; true when at least one certificate was added. Elsewhere OpenSSL's own
// default paths are the system's roots: does nothing and returns true.
bool add_system_roots(void* ssl_ctx);

}  // namespace quaymark
