// OpenSSL, loaded on first use.
//
// The program does not link OpenSSL: the libcrypto and libssl entry points
// it calls (its own digests, HMAC, random bytes and big numbers, and the TLS
// of Boost.Asio) are defined here and forward to "libcrypto.so.3"
// and "libssl.so.3", loaded on the first call; libcurl loads the same
// libraries for its requests. Start-up then neither maps OpenSSL's tables
// nor relocates them. Callers include the OpenSSL headers as usual; an entry
// point that is used here for the first time must be added here
// (the link fails until it is). An entry point whose library cannot be
// loaded writes why ("cannot load libcrypto.so.3: ...") to standard error
// and ends the process with status 1: OpenSSL's calls have no failure that
// every caller would read as "not available".

// The definitions below are OpenSSL's own entry points, some deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/srp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/shared_library.h"

namespace platform {

namespace {

const SharedLibrary& crypto() {
  static const SharedLibrary l = OpenSharedLibrary("libcrypto.so.3");
  return l;
}

const SharedLibrary& ssl() {
  static const SharedLibrary l = crypto().error.empty() ? OpenSharedLibrary("libssl.so.3") : crypto();
  return l;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// The entry point `name` of libssl (`inSsl`) or libcrypto; ends the process
// when it cannot be had.
void* symbol(bool inSsl, const char* name) {
  const SharedLibrary& l = inSsl ? ssl() : crypto();
  if (!l.error.empty()) fail(l.error);
  std::string error;
  void* p = FindSymbol(l, name, error);
  if (!p) fail(error);
  return p;
}

}  // namespace

}  // namespace platform

// One entry point: looked up on its first call, then called directly. The
// compiler checks each definition against OpenSSL's declaration.
#define CORBELIX_OPENSSL(inSsl, ret, name, params, args)                                          \
  extern "C" ret name params {                                                                    \
    static const auto fn = reinterpret_cast<decltype(&::name)>(platform::symbol(inSsl, #name)); \
    return fn args;                                                                               \
  }
#define CRYPTO_FN(ret, name, params, args) CORBELIX_OPENSSL(false, ret, name, params, args)
#define SSL_FN(ret, name, params, args) CORBELIX_OPENSSL(true, ret, name, params, args)

// libcrypto
CRYPTO_FN(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
CRYPTO_FN(size_t, BIO_ctrl_pending, (BIO * b), (b))
CRYPTO_FN(int, BIO_free, (BIO * a), (a))
CRYPTO_FN(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
          (bio1, writebuf1, bio2, writebuf2))
CRYPTO_FN(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
CRYPTO_FN(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
CRYPTO_FN(void, BN_CTX_free, (BN_CTX * c), (c))
CRYPTO_FN(BN_CTX*, BN_CTX_new, (void), ())
CRYPTO_FN(int, BN_add, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b), (r, a, b))
CRYPTO_FN(int, BN_bn2bin, (const BIGNUM* a, unsigned char* to), (a, to))
CRYPTO_FN(BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
CRYPTO_FN(char*, BN_bn2hex, (const BIGNUM* a), (a))
CRYPTO_FN(void, BN_clear_free, (BIGNUM * a), (a))
CRYPTO_FN(int, BN_div, (BIGNUM * dv, BIGNUM* rem, const BIGNUM* m, const BIGNUM* d, BN_CTX* ctx),
          (dv, rem, m, d, ctx))
CRYPTO_FN(BIGNUM*, BN_dup, (const BIGNUM* a), (a))
CRYPTO_FN(int, BN_hex2bn, (BIGNUM * *a, const char* str), (a, str))
CRYPTO_FN(int, BN_is_zero, (const BIGNUM* a), (a))
CRYPTO_FN(int, BN_mod_exp, (BIGNUM * r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx),
          (r, a, p, m, ctx))
CRYPTO_FN(int, BN_mod_add, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx),
          (r, a, b, m, ctx))
CRYPTO_FN(int, BN_mod_mul, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx),
          (r, a, b, m, ctx))
CRYPTO_FN(int, BN_mod_sub, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx),
          (r, a, b, m, ctx))
CRYPTO_FN(int, BN_mul, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx), (r, a, b, ctx))
CRYPTO_FN(BIGNUM*, BN_new, (void), ())
CRYPTO_FN(int, BN_num_bits, (const BIGNUM* a), (a))
CRYPTO_FN(int, BN_set_word, (BIGNUM * a, BN_ULONG w), (a, w))
CRYPTO_FN(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
CRYPTO_FN(int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len))
CRYPTO_FN(void, ERR_clear_error, (void), ())
CRYPTO_FN(unsigned long, ERR_get_error, (void), ())
CRYPTO_FN(const char*, ERR_reason_error_string, (unsigned long e), (e))
CRYPTO_FN(int, EVP_Digest,
          (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
          (data, count, md, size, type, impl))
CRYPTO_FN(const EVP_MD*, EVP_md5, (void), ())
CRYPTO_FN(const EVP_MD*, EVP_sha256, (void), ())
CRYPTO_FN(const EVP_MD*, EVP_sha1, (void), ())
CRYPTO_FN(unsigned char*, HMAC,
          (const EVP_MD* md, const void* key, int keyLen, const unsigned char* data, size_t dataLen,
           unsigned char* out, unsigned int* outLen),
          (md, key, keyLen, data, dataLen, out, outLen))
CRYPTO_FN(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
CRYPTO_FN(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
CRYPTO_FN(unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
CRYPTO_FN(int, SHA256_Final, (unsigned char* md, SHA256_CTX* c), (md, c))
CRYPTO_FN(int, SHA256_Init, (SHA256_CTX * c), (c))
CRYPTO_FN(int, SHA256_Update, (SHA256_CTX * c, const void* data, size_t len), (c, data, len))
CRYPTO_FN(SRP_gN*, SRP_get_default_gN, (const char* id), (id))
CRYPTO_FN(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))
CRYPTO_FN(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx))
CRYPTO_FN(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))
CRYPTO_FN(int, X509_check_host, (X509 * x, const char* chk, size_t len, unsigned int flags, char** peername),
          (x, chk, len, flags, peername))
CRYPTO_FN(int, X509_check_ip_asc, (X509 * x, const char* ip, unsigned int flags), (x, ip, flags))

// libssl
SSL_FN(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
SSL_FN(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
SSL_FN(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* file, const char* path), (ctx, file, path))
SSL_FN(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method))
SSL_FN(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
SSL_FN(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
SSL_FN(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb cb), (ctx, mode, cb))
SSL_FN(int, SSL_accept, (SSL * s), (s))
SSL_FN(int, SSL_connect, (SSL * s), (s))
SSL_FN(long, SSL_ctrl, (SSL * s, int cmd, long larg, void* parg), (s, cmd, larg, parg))
SSL_FN(void, SSL_free, (SSL * s), (s))
SSL_FN(int, SSL_get_error, (const SSL* s, int ret), (s, ret))
SSL_FN(void*, SSL_get_ex_data, (const SSL* s, int idx), (s, idx))
SSL_FN(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
SSL_FN(int, SSL_get_shutdown, (const SSL* s), (s))
SSL_FN(int, SSL_get_verify_mode, (const SSL* s), (s))
SSL_FN(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
SSL_FN(int, SSL_read, (SSL * s, void* buf, int num), (s, buf, num))
SSL_FN(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
SSL_FN(int, SSL_set_ex_data, (SSL * s, int idx, void* data), (s, idx, data))
SSL_FN(void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb cb), (s, mode, cb))
SSL_FN(int, SSL_write, (SSL * s, const void* buf, int num), (s, buf, num))
SSL_FN(const SSL_METHOD*, TLS_client_method, (void), ())
